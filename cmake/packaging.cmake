# Installation beyond the programs: the systemd units, the manual pages and
# the README. The Debian package (debian/, scripts/package) installs these
# too, and adds the copyright and changelog.

include(GNUInstallDirs)

# Debian 12 keeps packaged units in /lib/systemd/system; a local install
# goes where systemd also looks, under its prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_unit_dir_default "/lib/systemd/system")
else()
  set(_unit_dir_default "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(TEMPSERIAL_SYSTEMD_UNIT_DIR "${_unit_dir_default}" CACHE PATH "Where the systemd units are installed")
string(REPLACE "/systemd/system" "/udev/rules.d" _rules_dir_default "${_unit_dir_default}")
set(TEMPSERIAL_UDEV_RULES_DIR "${_rules_dir_default}" CACHE PATH "Where the udev rule is installed")

set(TEMPSERIAL_BIN_DIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(TEMPSERIAL_DOC_DIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/tempserial")
set(TEMPSERIAL_SYSCONF_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}")
# Two units from one body (its comments say why two).
function(tempserial_unit name)
  cmake_parse_arguments(UNIT "" "DEVICE;EXEC_DEVICE;STATE" "DEPENDENCIES" ${ARGN})
  set(UNIT_NAME "${name}")
  string(REPLACE ";" "\n" UNIT_DEPENDENCIES "${UNIT_DEPENDENCIES}")
  configure_file(systemd/tempserial.service.in "${name}" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}" DESTINATION "${TEMPSERIAL_SYSTEMD_UNIT_DIR}")
endfunction()

tempserial_unit(tempserial.service
  DEVICE "${SERIAL_DEVICE}" EXEC_DEVICE "" STATE tempserial)
tempserial_unit(tempserial@.service
  DEVICE "/dev/%I" EXEC_DEVICE " /dev/%I" STATE "tempserial-lines/%I"
  DEPENDENCIES "ConditionPathExists=/dev/%I")

# The rule's helper, which names the instances of a line's stable links.
set(TEMPSERIAL_HELPER_DIR "${CMAKE_INSTALL_PREFIX}/lib/tempserial")
configure_file(systemd/99-tempserial.rules.in 99-tempserial.rules @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/99-tempserial.rules" DESTINATION "${TEMPSERIAL_UDEV_RULES_DIR}")
install(PROGRAMS systemd/follow-line DESTINATION "${TEMPSERIAL_HELPER_DIR}")
# The services' options; under /etc, a conffile of the package. Where the
# units read it: /etc for the prefix /usr, not /usr/etc.
install(FILES systemd/tempserial.default DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default"
        RENAME tempserial)

# Debian wants its manual pages and changelog compressed with gzip -9n (no
# timestamp). Done at build time, so that editing a page reaches the package.
function(tempserial_gzip source output)
  add_custom_command(OUTPUT "${output}"
                     COMMAND gzip -9nc "${source}" > "${output}"
                     DEPENDS "${source}" VERBATIM)
endfunction()

set(_gzipped "")
# The pages carry the project's version, written once, above.
foreach(page tempserial tempserial-monitor)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/${page}.1.in" "${CMAKE_CURRENT_BINARY_DIR}/${page}.1" @ONLY)
  set(_page "${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz")
  tempserial_gzip("${CMAKE_CURRENT_BINARY_DIR}/${page}.1" "${_page}")
  list(APPEND _gzipped "${_page}")
  install(FILES "${_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
add_custom_target(tempserial_docs ALL DEPENDS ${_gzipped})

install(FILES README.md DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/tempserial")
install(DIRECTORY docs/ DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/tempserial/docs")
