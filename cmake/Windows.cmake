# What building for Windows (MinGW-w64, see mingw-w64-x86_64.cmake) adds to
# every target.

# Asio's sockets are Winsock's; Windows 10 is the oldest system it targets.
add_compile_definitions(_WIN32_WINNT=0x0A00)
# <windows.h> without the parts (wincrypt's X509_NAME, the min and max
# macros) that clash with OpenSSL's names and the standard library's.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
link_libraries(ws2_32 mswsock)
# Units that include Beast have more sections than plain COFF allows.
add_compile_options(-Wa,-mbig-obj)
# MinGW-w64 declares localtime_r and gmtime_r only on request.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
