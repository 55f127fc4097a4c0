if(VISTRELLE_SANITIZE)
  add_compile_options(-fsanitize=${VISTRELLE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VISTRELLE_SANITIZE})
  # clang links UBSan's C++ half (the checks of dynamic types) only into what it
  # links as C++; the C hosts load the C++ libraries that call into it.
  if(VISTRELLE_SANITIZE MATCHES "undefined" AND CMAKE_C_COMPILER_ID STREQUAL "Clang")
    add_link_options($<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime> $<$<LINK_LANGUAGE:C>:-lstdc++>)
  endif()
endif()
