# OpenImageIO for image files. Debian's package exports an include folder of a library it
# does not depend on (/usr/include/opencv4), which CMake rejects when it is absent: keep
# only the folders that exist. Found here, at the top, the cleaned targets serve every
# folder below.
find_package(OpenImageIO REQUIRED)
foreach(target OpenImageIO::OpenImageIO OpenImageIO::OpenImageIO_Util)
  if(TARGET ${target})
    foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${target} ${property})
      if(dirs)
        set(existing "")
        foreach(dir IN LISTS dirs)
          if(EXISTS "${dir}" OR dir MATCHES "^\\$<")
            list(APPEND existing "${dir}")
          endif()
        endforeach()
        set_target_properties(${target} PROPERTIES ${property} "${existing}")
      endif()
    endforeach()
  endif()
endforeach()
