# Installation beyond the programs (the systemd unit, the documentation) and
# the Debian package, built with: cpack -G DEB (configure with
# -DCMAKE_INSTALL_PREFIX=/usr for a package).

include(GNUInstallDirs)

# Debian 12 keeps packaged units in /lib/systemd/system; a local install
# goes where systemd also looks, under its prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_unit_dir_default "/lib/systemd/system")
else()
  set(_unit_dir_default "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(TEMPSERIAL_SYSTEMD_UNIT_DIR "${_unit_dir_default}" CACHE PATH "Where the systemd unit is installed")

set(TEMPSERIAL_BIN_DIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(TEMPSERIAL_DOC_DIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/tempserial")
set(TEMPSERIAL_SERIAL_DEVICE "${SERIAL_DEVICE}")
configure_file(systemd/tempserial.service.in tempserial.service @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tempserial.service" DESTINATION "${TEMPSERIAL_SYSTEMD_UNIT_DIR}")

# Debian wants its manual pages and changelog compressed with gzip -9n (no
# timestamp). Done at build time, so that editing a page reaches the package.
function(tempserial_gzip source output)
  add_custom_command(OUTPUT "${output}"
                     COMMAND gzip -9nc "${source}" > "${output}"
                     DEPENDS "${source}" VERBATIM)
endfunction()

set(_gzipped "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
tempserial_gzip("${PROJECT_SOURCE_DIR}/packaging/changelog" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
foreach(page tempserial tempserial-monitor)
  set(_page "${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz")
  tempserial_gzip("${PROJECT_SOURCE_DIR}/packaging/${page}.1" "${_page}")
  list(APPEND _gzipped "${_page}")
  install(FILES "${_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
add_custom_target(tempserial_docs ALL DEPENDS ${_gzipped})

# ... and the licence as "copyright".
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/tempserial")
install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/tempserial" RENAME copyright)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/tempserial")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tempserial)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "tempserial developers <tempserial@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sends the Raspberry Pi's processor temperature on its serial line")
set(CPACK_PACKAGE_DESCRIPTION "tempserial reads the processor temperature from the firmware tool vcgencmd
about every five seconds, prints it, and sends it as a three-byte frame on
the board's serial line at 115200 baud. The package also holds
tempserial-monitor, which decodes the frames at the other end of the line,
and a hardened systemd service.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# The firmware tool comes with Raspberry Pi OS (libraspberrypi-bin); it is
# only suggested so that the package installs on a PC for the monitor.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libraspberrypi-bin")

if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps needs the target's libc registered with dpkg, which a
  # cross toolchain does not do. The programs need only libc, and a build
  # against Debian 12's glibc refers to symbol versions up to GLIBC_2.34
  # (CI checks that with objdump).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TEMPSERIAL_DEB_ARCH}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
