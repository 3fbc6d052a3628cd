# 64-bit ARM (Raspberry Pi OS 64-bit: Pi 3, 4, 5, Zero 2 W) with Debian's
# cross compiler. The tests run under qemu-user with the cross sysroot as its
# library prefix.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TEMPSERIAL_TRIPLET aarch64-linux-gnu)
set(TEMPSERIAL_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
