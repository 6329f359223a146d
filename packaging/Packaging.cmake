# Install rules and the two Debian packages made from them by CPack:
#   api-orlavent-teste  the window, its menu entry, metadata, icon and manual page;
#                       the command line api-orlavent, its manual page and bash completion
#   orlavent-sandbox    the local stand-in for the service and its manual page
#   cmake --install BUILD --component window|sandbox [--strip]
#   cpack --config BUILD/CPackConfig.cmake        (scripts/package does both)
# The rules live here rather than beside each target so that everything a
# package holds can be read in one place.

set(ORLAVENT_APP_ID br.com.orlavent.ApiOrlaventTeste)
set(ORLAVENT_PACKAGE_MAINTAINER "The API Orlavent test client authors <orlavent-teste@orlavent.com.br>"
    CACHE STRING "Maintainer field of the Debian packages")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(compressed_dir ${PROJECT_BINARY_DIR}/packaging)

# The newest changelog entry names the version being packaged; a version
# raised in project() without an entry would ship a changelog that lies.
file(STRINGS ${packaging_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^api-orlavent-teste \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\"; its newest entry must be for "
                      "version ${PROJECT_VERSION}, the project's version")
endif()

# Debian wants manual pages and changelogs compressed with gzip -9, without
# the name and time stamp that would make each build differ (-n).
function(orlavent_gzip source name out_var)
  set(out ${compressed_dir}/${name}.gz)
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${compressed_dir}/${name}
    COMMAND gzip -9nf ${compressed_dir}/${name}
    DEPENDS ${source}
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# A stripped install (`--strip`, CPACK_STRIP_FILES) also drops the sections
# that Debian's own packaging strips and plain `strip` keeps.
function(orlavent_strip_as_debian_does component file)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()

# The manual pages carry the project's version, and the window's page the
# base URL of this build; roff reads a backslash as an escape and a bare "-"
# as a hyphen.
string(REPLACE "\\" "\\e" base_url_roff "${ORLAVENT_BASE_URL}")
string(REPLACE "-" "\\-" base_url_roff "${base_url_roff}")
function(orlavent_manual_page name out_var)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${name}.in ${compressed_dir}/pages/${name} @ONLY)
  orlavent_gzip(${compressed_dir}/pages/${name} ${name} out)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# The same page in Brazilian Portuguese (docs/NAME.pt_BR.SECTION.in), for
# man's pt_BR folder: the programs speak Portuguese.
function(orlavent_manual_page_pt_br name out_var)
  string(REGEX REPLACE "\\.([1-9])$" ".pt_BR.\\1" source "${name}")
  configure_file(${PROJECT_SOURCE_DIR}/docs/${source}.in ${compressed_dir}/pages/pt_BR/${name} @ONLY)
  orlavent_gzip(${compressed_dir}/pages/pt_BR/${name} pt_BR/${name} out)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

orlavent_gzip(${packaging_dir}/changelog changelog changelog_gz)
set(packaged_docs ${changelog_gz})

# A program's manual page in English and in Portuguese, each in man's folder
# for its language, both built with the packaged documents.
function(orlavent_manual_pages component name)
  orlavent_manual_page(${name} page)
  orlavent_manual_page_pt_br(${name} page_pt_br)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  install(FILES ${page_pt_br} DESTINATION ${CMAKE_INSTALL_MANDIR}/pt_BR/man1 COMPONENT ${component})
  set(packaged_docs ${packaged_docs} ${page} ${page_pt_br} PARENT_SCOPE)
endfunction()

# Each package carries its own copy of the Debian documents.
function(orlavent_package_docs component package)
  install(FILES ${changelog_gz} ${packaging_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

set(components)
if(TARGET Project1)
  list(APPEND components window)
  # Installed under the name the menu and the manual know it by; its boxes
  # take their title from that name. install(TARGETS) cannot rename.
  install(PROGRAMS $<TARGET_FILE:Project1> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME api-orlavent-teste COMPONENT window)
  orlavent_strip_as_debian_does(window ${CMAKE_INSTALL_BINDIR}/api-orlavent-teste)
  orlavent_manual_pages(window api-orlavent-teste.1)
  install(FILES ${packaging_dir}/${ORLAVENT_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT window)
  install(FILES ${packaging_dir}/${ORLAVENT_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT window)
  install(FILES ${packaging_dir}/${ORLAVENT_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT window)
  orlavent_package_docs(window api-orlavent-teste)

  # The command line goes with the window: the same client, for scripts.
  install(TARGETS api-orlavent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  orlavent_strip_as_debian_does(window ${CMAKE_INSTALL_BINDIR}/api-orlavent)
  orlavent_manual_pages(window api-orlavent.1)
  install(FILES ${packaging_dir}/api-orlavent.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME api-orlavent COMPONENT window)
endif()
if(TARGET orlavent-sandbox)
  list(APPEND components sandbox)
  install(TARGETS orlavent-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sandbox)
  orlavent_strip_as_debian_does(sandbox ${CMAKE_INSTALL_BINDIR}/orlavent-sandbox)
  orlavent_manual_pages(sandbox orlavent-sandbox.1)
  orlavent_package_docs(sandbox orlavent-sandbox)
endif()
add_custom_target(orlavent_packaged_docs ALL DEPENDS ${packaged_docs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME api-orlavent-teste)
set(CPACK_PACKAGE_VENDOR "The API Orlavent test client authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORLAVENT_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${components})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORLAVENT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE api-orlavent-teste)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME api-orlavent-teste)
# Loaded at run time, where dpkg-shlibdeps cannot see them: Qt's platform
# plugins, the font the window's own is substituted with, Qt's Portuguese
# texts, and the trust store for an https service.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-freefont-ttf, qt6-translations-l10n, ca-certificates")
# A build for the local sandbox (the default) has nothing to talk to without
# it; for any other service it is only a way to try the program.
if(ORLAVENT_BASE_URL MATCHES "^https?://(127\\.0\\.0\\.1|localhost)(:[0-9]+)?/")
  set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS orlavent-sandbox)
else()
  set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS orlavent-sandbox)
endif()
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "test client for the API Orlavent
A desktop test client for the HTTP API of the Orlavent telephony and
messaging service. An operator who holds client credentials uses its one
window, in Portuguese, to obtain an access token, send a text as an SMS or
as a voice message, and place a call. The command api-orlavent runs the
same actions from a shell, for scripts and smoke checks.

The address of the service is fixed when the package is built; this build
talks to ${ORLAVENT_BASE_URL}. The program stores nothing.")

set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME orlavent-sandbox)
set(CPACK_DEBIAN_SANDBOX_DESCRIPTION "local stand-in for the API Orlavent
A small HTTP server that answers the token, SMS, voice and call requests of
the API Orlavent as the service does, for trying a client such as
api-orlavent-teste without a real account. It listens on 127.0.0.1:8787 by
default, can serve https with a given certificate and key, and never logs a
secret or a token.")

include(CPack)
