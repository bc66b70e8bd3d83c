# Read by cpack once for each generator it runs (CPACK_PROJECT_CONFIG_FILE).
# The Debian package strips its binaries itself, as it moves their
# debugging sections into the -dbgsym package: stripped before, they would
# have none left to move.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_STRIP_FILES OFF)
endif()
