# Installation (cmake --install) and the Debian package (cpack -G DEB).
# Included at the end of the top-level CMakeLists.txt, after every target.
include(GNUInstallDirs)

set(VANTOR_MAINTAINER "Vantor developers <vantor@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# Man pages: scdoc sources in docs/man, built into gzipped roff; @VERSION@ in
# a source becomes the project's version.
set(VANTOR_MAN_SOURCES ${CMAKE_SOURCE_DIR}/docs/man/vantor.1.scd)
# The report reader's page belongs to the package only with the program.
if(TARGET vantor-report AND EXISTS ${CMAKE_SOURCE_DIR}/docs/man/vantor-report.1.scd)
  list(APPEND VANTOR_MAN_SOURCES ${CMAKE_SOURCE_DIR}/docs/man/vantor-report.1.scd)
endif()

find_program(SCDOC scdoc)
find_program(GZIP gzip)
set(VANTOR_MAN_PAGES)
if(SCDOC AND GZIP)
  foreach(source ${VANTOR_MAN_SOURCES})
    get_filename_component(page ${source} NAME_WLE)  # vantor.1
    string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
    set(roff ${CMAKE_BINARY_DIR}/man/${page})
    add_custom_command(
      OUTPUT ${roff} ${roff}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh -c "sed 's/@VERSION@/${PROJECT_VERSION}/g' '${source}' > '${roff}.scd'"
      COMMAND sh -c "'${SCDOC}' < '${roff}.scd' > '${roff}.raw'"
      # No hyphenation: paths, switches and message texts must read as written.
      COMMAND sh -c "sed '/^\\.TH /a .nh' '${roff}.raw' > '${roff}'"
      # -n: no name or time stamp in the archive, so builds are reproducible.
      COMMAND sh -c "'${GZIP}' -9n -c '${roff}' > '${roff}.gz'"
      DEPENDS ${source}
      COMMENT "Man page ${page}"
      VERBATIM)
    list(APPEND VANTOR_MAN_PAGES ${roff})
    install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(man ALL DEPENDS ${VANTOR_MAN_PAGES})
  # Every page's footer names the version it documents (.TH's fourth field).
  add_test(NAME man_pages_name_the_version
           COMMAND sh -c "for p in \"$@\"; do grep -q '^\\.TH .* \"vantor ${PROJECT_VERSION}\"' \"$p\" || { echo \"$p: no version in the footer\"; exit 1; }; done"
                   sh ${VANTOR_MAN_PAGES})
  # Every page renders without a warning from man or groff.
  add_test(NAME man_pages_render_without_warnings
           COMMAND ${CMAKE_SOURCE_DIR}/tools/man-check.sh ${VANTOR_MAN_PAGES})
else()
  message(WARNING "scdoc or gzip not found: the man pages are neither built nor installed "
                  "(tools/install-deps.sh installs them)")
endif()

install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vantor-report)
  install(TARGETS vantor-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The JSON schema the reader's man page points to.
if(TARGET vantor-report)
  install(FILES docs/report-schema.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES docs/examples/options.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES deploy/bash-completion/vantor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The Debian package carries the licence in its copyright file instead
# (see below), so LICENSE is a component of its own that the package leaves out.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# Debian's copyright file (machine-readable format) with the licence text,
# and the changelog, both gzip -n where Debian wants them compressed.
set(deb_doc ${CMAKE_BINARY_DIR}/debian-doc)
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE license_lines)
set(license_body "")
set(in_body FALSE)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Permission is hereby granted")
    set(in_body TRUE)
  endif()
  if(in_body)
    if(line STREQUAL "")
      string(APPEND license_body " .\n")
    else()
      string(APPEND license_body " ${line}\n")
    endif()
  endif()
endforeach()
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" copyright_holder "${copyright_line}")
file(WRITE ${deb_doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vantor

Files: *
Copyright: ${copyright_holder}
License: MIT

License: MIT
${license_body}")

# The changelog keeps its own history; its first entry must name this version.
set(changelog ${CMAKE_SOURCE_DIR}/deploy/debian/changelog)
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^vantor \\(${PROJECT_VERSION}\\) ")
  message(WARNING "deploy/debian/changelog: the first entry is not for version "
                  "${PROJECT_VERSION}; add one before building the package")
endif()
add_custom_command(
  OUTPUT ${deb_doc}/changelog.gz
  COMMAND sh -c "'${GZIP}' -9n -c '${changelog}' > '${deb_doc}/changelog.gz'"
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(debian_doc ALL DEPENDS ${deb_doc}/changelog.gz)
install(FILES ${deb_doc}/copyright ${deb_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VANTOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test file servers and drives for correct, fast transfer")
# The extended description; CPack puts the summary line above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Vantor makes a local test file, copies it to every destination of a list
(directories, mount points of network shares, drive letters mapped to
/mnt/<letter>), compares each copy byte for byte, copies it back and
compares again. It times every copy, keeps per-destination totals, shows a
full-screen status panel, logs everything and reports failures.
.
Writes go through to the destination and verifying reads bypass the local
page cache, so a PASS and a rate describe the server or drive.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vantor_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# -P prints through lp.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Everything but the plain LICENSE (the copyright file holds it).
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};vantor;Unspecified;/"
    "${CMAKE_BINARY_DIR};vantor;debian;/")
include(CPack)
