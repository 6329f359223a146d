# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, posix thread
# model (std::thread and std::mutex need it). Used for the libraries that
# scripts/windows builds and for the product itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The libraries built by scripts/windows live in one prefix of their own, in
# a cache outside the clone that scripts/windows names; the host's /usr is
# never searched for libraries or headers.
set(ORLAVENT_WINDOWS_PREFIX "" CACHE PATH "Prefix of the Windows libraries that scripts/windows builds")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORLAVENT_WINDOWS_PREFIX)
if(NOT ORLAVENT_WINDOWS_PREFIX AND NOT CMAKE_PROJECT_NAME STREQUAL "CMAKE_TRY_COMPILE")
  message(FATAL_ERROR "ORLAVENT_WINDOWS_PREFIX is not set: build for Windows with scripts/windows, "
    "which builds the libraries and passes their prefix")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ORLAVENT_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's moc, uic and rcc are the host's (Debian's qt6-base-dev-tools, same version).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
