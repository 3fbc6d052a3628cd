# 32-bit ARM hard-float as Debian builds it: ARMv7 with Thumb-2, for the Pi 2
# and later under Debian's own armhf, with Debian's cross compiler. Not for
# the package (cmake/toolchains/armv6.cmake builds that, for every model);
# CI keeps it to show that an ARMv7 program fails on an ARMv6 core, so that
# the ARMv6 check can tell the two apart. The tests run under qemu-user with
# the cross sysroot as its library prefix.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TEMPSERIAL_TRIPLET arm-linux-gnueabihf)
set(TEMPSERIAL_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
