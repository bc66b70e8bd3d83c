# qelhost's manual page and bash completion, made from its own --help once it
# is linked (scripts/make-man.py), and the README as installed, its links
# pointing where the documents are installed. Linux only: the Windows package
# is a folder an artist unpacks, with the README beside docs/ as in the tree.
if(NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(QEL_MAN_PAGE ${CMAKE_BINARY_DIR}/man/qelhost.1)
  set(QEL_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/man/qelhost.1.gz)
  set(QEL_BASH_COMPLETION ${CMAKE_BINARY_DIR}/completion/qelhost)
  add_custom_command(OUTPUT ${QEL_MAN_PAGE} ${QEL_MAN_PAGE_GZ} ${QEL_BASH_COMPLETION}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/make-man.py $<TARGET_FILE:qelhost>
      --man ${QEL_MAN_PAGE} --man-gz ${QEL_MAN_PAGE_GZ} --completion ${QEL_BASH_COMPLETION}
    DEPENDS qelhost ${PROJECT_SOURCE_DIR}/scripts/make-man.py
    COMMENT "Writing qelhost's manual page and bash completion from its help")

  set(QEL_INSTALLED_README ${CMAKE_BINARY_DIR}/installed/README.md)
  add_custom_command(OUTPUT ${QEL_INSTALLED_README}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${QEL_INSTALLED_README}
      -P ${PROJECT_SOURCE_DIR}/cmake/InstalledReadme.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/InstalledReadme.cmake
    COMMENT "Writing the README as installed")
  add_custom_target(qelhost_manual ALL DEPENDS ${QEL_MAN_PAGE} ${QEL_MAN_PAGE_GZ} ${QEL_BASH_COMPLETION}
    ${QEL_INSTALLED_README})
endif()
