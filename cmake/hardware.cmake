# Chooses the hardware library the program links: the installed wiringPi or
# the project's own layer. Defines the target tempserial_hardware, and
# TEMPSERIAL_HARDWARE_INCLUDE_DIR, where its headers are.

string(TOUPPER "${USE_WIRINGPI}" _use_wiringpi)
if(NOT _use_wiringpi MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR "USE_WIRINGPI must be AUTO, ON or OFF, not '${USE_WIRINGPI}'")
endif()

if(NOT _use_wiringpi STREQUAL "OFF")
  find_library(WIRINGPI_LIBRARY NAMES wiringPi)
  find_path(WIRINGPI_INCLUDE_DIR NAMES wiringPi.h wiringSerial.h)
endif()

add_library(tempserial_hardware INTERFACE)
if(WIRINGPI_LIBRARY AND WIRINGPI_INCLUDE_DIR AND NOT _use_wiringpi STREQUAL "OFF")
  # The library's own build pulls in threads; linking them here keeps a
  # static or older shared build linkable too.
  find_package(Threads REQUIRED)
  target_include_directories(tempserial_hardware INTERFACE "${WIRINGPI_INCLUDE_DIR}")
  set(TEMPSERIAL_HARDWARE_INCLUDE_DIR "${WIRINGPI_INCLUDE_DIR}")
  target_link_libraries(tempserial_hardware INTERFACE "${WIRINGPI_LIBRARY}" Threads::Threads)
  message(STATUS "tempserial: hardware library: installed wiringPi (${WIRINGPI_LIBRARY})")
elseif(_use_wiringpi STREQUAL "ON")
  message(FATAL_ERROR
    "USE_WIRINGPI=ON but wiringPi was not found (library: ${WIRINGPI_LIBRARY}, "
    "header: ${WIRINGPI_INCLUDE_DIR}). Install it, point CMAKE_PREFIX_PATH at it, "
    "or configure with -DUSE_WIRINGPI=OFF to use the built-in layer.")
else()
  target_link_libraries(tempserial_hardware INTERFACE wiringpi_layer)
  set(TEMPSERIAL_HARDWARE_INCLUDE_DIR "${WIRINGPI_LAYER_DIR}/include")
  message(STATUS "tempserial: hardware library: built-in layer (wiringpi-layer/)")
endif()
