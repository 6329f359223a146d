# Runs the configure-time base URL check on each URL of a table, each in a
# cmake process of its own (a refusal ends the process), and fails if any URL
# is accepted or refused against the table.
#   cmake -DSOURCE_DIR=<repo> -P base_url_check.cmake
cmake_minimum_required(VERSION 3.25)
if(DEFINED URL)
  include(${SOURCE_DIR}/cmake/BaseUrl.cmake)
  orlavent_check_base_url("${URL}")
  return()
endif()

set(accepted
  "http://127.0.0.1:8787/"
  "http://api.example.com/v1/"
  "https://api.example.com/"
  "https://api.example.com:8443/orlavent/"
  "https://[::1]:8443/"
  "https://localhost/")
set(refused
  "https://api.example.com"
  "https:///"
  "https://api.example.com:0/"
  "https://api.example.com:65536/"
  "https://user@api.example.com/"
  "https://api.example.com/a b/"
  "https://127.0.0.1:8443"
  "https://localhost/x"
  "ftp://api.example.com/"
  "httpss://api.example.com/")

set(wrong "")
foreach(url IN LISTS accepted refused)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} "-DURL=${url}" -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(url IN_LIST accepted AND NOT result EQUAL 0)
    list(APPEND wrong "refused ${url}: ${error}")
  elseif(url IN_LIST refused AND (result EQUAL 0 OR NOT error MATCHES "ORLAVENT_BASE_URL is"))
    list(APPEND wrong "accepted ${url}")
  endif()
endforeach()
if(wrong)
  string(REPLACE ";" "\n" wrong "${wrong}")
  message(FATAL_ERROR "${wrong}")
endif()
