# api-orlavent against curl, the command-line tool, as whole processes.
find_program(CURL_PROGRAM curl REQUIRED)
add_executable(bench_cli ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cpp)
target_link_libraries(bench_cli PRIVATE orlavent_bench_server orlavent_warnings)
target_compile_definitions(bench_cli PRIVATE API_ORLAVENT_PATH="$<TARGET_FILE:api-orlavent>" CURL_PROGRAM="${CURL_PROGRAM}")
add_dependencies(bench_cli api-orlavent)
