# The registration resource's address in a module file, read from the one header that
# holds the host's protocol facts, for the files the build configures (the Linux section,
# the Windows resource script). Sets QUIVARA_RESOURCE_TYPE, QUIVARA_RESOURCE_ID,
# QUIVARA_RESOURCE_LANGUAGE (with its primary and sub-language parts) and
# QUIVARA_RESOURCE_SECTION.
set(QUIVARA_PROTOCOL_HEADER ${CMAKE_SOURCE_DIR}/src/host/Protocol.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUIVARA_PROTOCOL_HEADER})
file(READ ${QUIVARA_PROTOCOL_HEADER} _quivara_protocol)

function(quivara_protocol_fact name pattern out)
  if(NOT _quivara_protocol MATCHES "[ \n]${name}(\\[\\])? = ${pattern};")
    message(FATAL_ERROR "src/host/Protocol.h does not define ${name} in the form the build reads")
  endif()
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

quivara_protocol_fact(ResourceType "\"([A-Za-z0-9]+)\"" QUIVARA_RESOURCE_TYPE)
quivara_protocol_fact(ResourceId "([0-9]+)" QUIVARA_RESOURCE_ID)
quivara_protocol_fact(ResourceLanguage "([0-9]+)" QUIVARA_RESOURCE_LANGUAGE)
quivara_protocol_fact(ResourceSectionName "\"([.A-Za-z0-9_]+)\"" QUIVARA_RESOURCE_SECTION)
# A Windows language id is a primary language in its low 10 bits and a sub-language above.
math(EXPR QUIVARA_RESOURCE_LANGUAGE_PRIMARY "${QUIVARA_RESOURCE_LANGUAGE} & 0x3FF" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR QUIVARA_RESOURCE_LANGUAGE_SUB "${QUIVARA_RESOURCE_LANGUAGE} >> 10" OUTPUT_FORMAT HEXADECIMAL)
