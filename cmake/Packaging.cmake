# What `cmake --install` puts where, and the packages CPack makes of it.
# Linux: bin/qelhost, the module in lib/qel-shader-node/ (where the installed
# qelhost looks for it), the documents and the examples under share/, the
# manual page and the bash completion where man and bash look; a tar.gz and
# a Debian package whose dependencies dpkg-shlibdeps reads off the binaries.
# Windows: the module and qelhost.exe side by side, as an artist copies them.
# Every package holds its binaries stripped.
if(WIN32)
  install(TARGETS qelhost RUNTIME DESTINATION .)
  install(TARGETS qel_shader_node LIBRARY DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY docs/ DESTINATION docs)
  install(DIRECTORY examples/ DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME qel-shader-node-${PROJECT_VERSION}-win64)
else()
  install(TARGETS qelhost RUNTIME DESTINATION bin)
  install(TARGETS qel_shader_node LIBRARY DESTINATION lib/qel-shader-node)
  # The README with its links rewritten for the documents lying beside it.
  install(FILES ${QEL_INSTALLED_README} DESTINATION share/doc/qel-shader-node)
  install(DIRECTORY docs/ DESTINATION share/doc/qel-shader-node)
  install(DIRECTORY examples/ DESTINATION share/qel-shader-node/examples)
  install(FILES ${QEL_MAN_PAGE_GZ} DESTINATION share/man/man1)
  install(FILES ${QEL_BASH_COMPLETION} DESTINATION share/bash-completion/completions)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME qel-shader-node-${PROJECT_VERSION}-Linux-x86_64)
  # qel-shader-node_0.2.0_amd64.deb, installed under /usr.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Labels and plots are drawn in DejaVu Sans, which cairo finds through
  # fontconfig rather than by linking; explore --open hands the address to
  # xdg-open.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS xdg-utils)
  # The debugging sections go into qel-shader-node-dbgsym_0.2.0_amd64.ddeb
  # beside it (installed, gdb finds them by build id).
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageGenerator.cmake)
endif()
# The module artists install and qelhost carry no debugging sections.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME qel-shader-node)
set(CPACK_PACKAGE_VENDOR "Qel Shader Node")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Nine classic shading nodes and the reference host that checks and renders them")
# (Its lines stay as written in the package's Description.)
set(CPACK_PACKAGE_DESCRIPTION [[The shading-node module Qel_Shader_Node.p (diffuse, specular and shadow
nodes for a 3D host's node editor) and qelhost, the reference host that
loads the module, validates it as a plug-in validator would, evaluates its
nodes, renders scenes and previews with them, plots their lobes and serves
a page where their panels are tried live. Example scenes, the manual page,
bash completion and the documents are included.]])
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Qel Shader Node maintainers <maintainers@users.noreply.c-seed-179dcb65.example>")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_ARCHIVE_THREADS 1)
include(CPack)
