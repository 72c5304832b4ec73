# The documents that are installed beside the program, made at configure time in
# ${CMAKE_BINARY_DIR}/doc (configuring again whenever their sources change):
#   scrivlet.1.gz         the manual, which must carry the project's version
#   changelog.Debian.gz   the package's changelog, whose first entry must be this version
#   copyright             LICENSE in the form of a Debian copyright file
# Both are compressed with gzip -9n: the best compression, and no name or time stamp
# inside, so the same sources give the same bytes.
# Sets SCRIVLET_PACKAGE_RELEASE to the package revision of the changelog's first entry.
set(scrivlet_documents doc/scrivlet.1 packaging/changelog.Debian LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${scrivlet_documents})
find_program(SCRIVLET_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)

# The manual's title line: .TH SCRIVLET 1 "date" "Scrivlet VERSION" ...
file(STRINGS ${CMAKE_SOURCE_DIR}/doc/scrivlet.1 scrivlet_title REGEX "^\\.TH ")
if(NOT scrivlet_title MATCHES "\"Scrivlet ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "doc/scrivlet.1 does not carry the version ${PROJECT_VERSION}: ${scrivlet_title}")
endif()

# The changelog's first line: scrivlet (VERSION-RELEASE) ...
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian scrivlet_entry LIMIT_COUNT 1)
string(REPLACE "." "\\." scrivlet_version_pattern "${PROJECT_VERSION}")
if(NOT scrivlet_entry MATCHES "^scrivlet \\(${scrivlet_version_pattern}-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog.Debian does not begin with version ${PROJECT_VERSION}: ${scrivlet_entry}")
endif()
set(SCRIVLET_PACKAGE_RELEASE ${CMAKE_MATCH_1})

foreach(pair "doc/scrivlet.1:scrivlet.1.gz" "packaging/changelog.Debian:changelog.Debian.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  execute_process(COMMAND ${SCRIVLET_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/${source}
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/doc/${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endforeach()

# The copyright file in the machine-readable form: the licence's copyright line, then its
# text as the licence's paragraph, empty lines written as " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE scrivlet_license)
if(NOT scrivlet_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(scrivlet_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" scrivlet_terms)
string(REPLACE "\n\n" "\n.\n" scrivlet_terms "${scrivlet_terms}")
string(REPLACE "\n" "\n " scrivlet_terms "${scrivlet_terms}")
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: scrivlet\n"
     "\n"
     "Files: *\n"
     "Copyright: ${scrivlet_holder}\n"
     "License: Expat\n"
     " ${scrivlet_terms}\n")
