# The base URL is fixed when the program is built; a wrong one is refused here,
# not discovered by the operator at the first click. The rule is the client's
# own (api/url_check.cpp), built once per configure for this machine (run
# through the emulator when cross-building) and run on the URL, so that the
# build, the client and the command line's --base-url cannot disagree.

# Sets `out` to what is wrong with `url` (UTF-8, Portuguese), or to "".
function(orlavent_base_url_problem url out)
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  set(dir ${CMAKE_BINARY_DIR}/base-url-check)
  set(checker ${dir}/check_base_url${CMAKE_EXECUTABLE_SUFFIX})
  get_property(built GLOBAL PROPERTY orlavent_base_url_checker_built)
  if(NOT built)
    try_compile(compiled ${dir}/build
                SOURCES ${source}/cmake/check_base_url.cpp ${source}/api/url_check.cpp
                CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${source}"
                CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
                OUTPUT_VARIABLE log
                COPY_FILE ${checker})
    if(NOT compiled)
      message(FATAL_ERROR "The base URL check could not be built:\n${log}")
    endif()
    set_property(GLOBAL PROPERTY orlavent_base_url_checker_built TRUE)
  endif()
  file(WRITE ${dir}/url "${url}")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${checker} ${dir}/url
                  RESULT_VARIABLE result OUTPUT_VARIABLE problem ERROR_VARIABLE errors)
  if(result EQUAL 0)
    set(${out} "" PARENT_SCOPE)
  elseif(result EQUAL 1)
    set(${out} "${problem}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "The base URL check failed (${result}): ${errors}")
  endif()
endfunction()

function(orlavent_check_base_url url)
  orlavent_base_url_problem("${url}" problem)
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "ORLAVENT_BASE_URL is \"${url}\": ${problem}")
  endif()
endfunction()
