# The base URL is fixed when the program is built; a wrong one is refused here,
# not discovered by the operator at the first click.
function(orlavent_check_base_url url)
  set(host "([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
  set(ipv6 "\\[[0-9A-Fa-f:.]+\\]")
  if(NOT url MATCHES "^https?://(${host}|${ipv6})(:([0-9]+))?(/[^ \t\r\n\"#]*)?$")
    message(FATAL_ERROR
      "ORLAVENT_BASE_URL is \"${url}\": it must be an http or https URL with a host, an "
      "optional port and a path ending with \"/\", for example https://api.example.com/ "
      "or http://127.0.0.1:8787/")
  endif()
  if(DEFINED CMAKE_MATCH_7 AND NOT CMAKE_MATCH_7 STREQUAL "")
    if(CMAKE_MATCH_7 LESS 1 OR CMAKE_MATCH_7 GREATER 65535)
      message(FATAL_ERROR "ORLAVENT_BASE_URL is \"${url}\": the port must be between 1 and 65535")
    endif()
  endif()
  if(NOT url MATCHES "/$" OR url MATCHES "^https?://[^/]*$")
    message(FATAL_ERROR "ORLAVENT_BASE_URL is \"${url}\": it must end with \"/\", for example https://api.example.com/")
  endif()
endfunction()
