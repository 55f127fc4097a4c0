# Warnings apply to our own targets only; third-party headers come in as SYSTEM.
add_library(vistrelle_warnings INTERFACE)
target_compile_options(vistrelle_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough>)
# C files do not know the C++-only flags.
target_compile_options(vistrelle_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C>:-Wno-old-style-cast -Wno-non-virtual-dtor -Wno-overloaded-virtual>)
option(VISTRELLE_WERROR "Treat warnings as errors" OFF)
if(VISTRELLE_WERROR)
  target_compile_options(vistrelle_warnings INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
endif()
