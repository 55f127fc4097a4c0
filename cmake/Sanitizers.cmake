if(VISTRELLE_SANITIZE)
  add_compile_options(-fsanitize=${VISTRELLE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VISTRELLE_SANITIZE})
endif()
