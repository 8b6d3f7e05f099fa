# What the Linux cross toolchain files share: Debian's cross compilers for
# GOPJOIN_LINUX_TRIPLET, the target's libraries from its folder, a binary
# linked fully static, as GOPJOIN_LINUX_STATIC says (it runs on any Linux kernel of the last decade with no
# library installed, and qemu-user runs it without a root of the target's
# libraries), and the tests and test discovery run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${GOPJOIN_LINUX_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GOPJOIN_LINUX_TRIPLET}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${GOPJOIN_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# static-pie where the target's glibc has it (its start-up code relocates
# the binary, which the kernel can place anywhere); plain static elsewhere
set(CMAKE_EXE_LINKER_FLAGS_INIT ${GOPJOIN_LINUX_STATIC})

# qemu-user-static by its own name, not through binfmt_misc, which a
# container may not have
find_program(GOPJOIN_QEMU NAMES qemu-${GOPJOIN_QEMU_CPU}-static qemu-${GOPJOIN_QEMU_CPU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${GOPJOIN_QEMU})
