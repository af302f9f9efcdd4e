# The Windows DLL: the registration resource (type, id and language as HostProtocol.cmake
# reads them), a version resource and a manifest, the C and C++ runtimes linked in so that
# it needs nothing but Windows itself.
set(QUIVARA_RC_DIR ${CMAKE_CURRENT_BINARY_DIR})
configure_file(${QUIVARA_DIR}/resources/Quivara.rc.in ${QUIVARA_RC_DIR}/Quivara.rc @ONLY)
configure_file(${QUIVARA_DIR}/resources/Quivara.manifest ${QUIVARA_RC_DIR}/Quivara.manifest COPYONLY)
set_source_files_properties(${QUIVARA_RC_DIR}/Quivara.rc PROPERTIES
  OBJECT_DEPENDS "${QUIVARA_RESOURCE_BIN};${QUIVARA_RC_DIR}/Quivara.manifest")
target_sources(Quivara PRIVATE ${QUIVARA_RC_DIR}/Quivara.rc)
target_link_options(Quivara PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp -s)
