# The one home of the identity constants every layer shares: the version text
# (the package's "version" entry, the modules' and the converter's version), the
# version nodes, the resource names, and the Windows module's image base and
# export-name code page. Headers, linker maps and the resource script are
# generated from these, and inspect's identity checks read the same values.
set(VISTRELLE_VERSION_TEXT "${PROJECT_VERSION}")
# The version nodes are names of the binary interface, not of the release: every
# module and host made since 1.0.4.0 references them, so they never change. A
# release that adds converter functions puts them in a node of its own
# (converter/morvane.map); docs/abi.md has the rules.
set(VISTRELLE_MODULE_VERSION_NODE "VISTRELLE_1.0.4.0")
set(VISTRELLE_CONVERTER_VERSION_NODE "MORVANE_1.0.4.0")
set(VISTRELLE_RESOURCE_NAMESPACE "DllTemplate" CACHE STRING
    "Namespace of the two resource names (<namespace>.Images.name and .lzma)")
set(VISTRELLE_NAME_RESOURCE "${VISTRELLE_RESOURCE_NAMESPACE}.Images.name")
set(VISTRELLE_PACKAGE_RESOURCE "${VISTRELLE_RESOURCE_NAMESPACE}.Images.lzma")
set(VISTRELLE_EXPORT_NAME_CHARSET BIG5 CACHE STRING
    "iconv name of the ANSI code page in which a clip module's export directory names the DLL")
set(VISTRELLE_MODULE_IMAGE_BASE 0x180000000 CACHE STRING "Preferred base address of clip modules")
set(VISTRELLE_DEFAULT_COMPANY "Vistrelle" CACHE STRING "Company of a module's version block unless its settings say")
set(VISTRELLE_DEFAULT_COPYRIGHT "Copyright (c) Vistrelle authors" CACHE STRING
    "Copyright of a module's version block unless its settings say")
string(REPLACE "." "," VISTRELLE_VERSION_COMMAS "${PROJECT_VERSION}")

set(VISTRELLE_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/identity.hpp.in
               ${VISTRELLE_GENERATED_INCLUDE_DIR}/vistrelle/identity.hpp @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/morvane_identity.h.in
               ${VISTRELLE_GENERATED_INCLUDE_DIR}/morvane/morvane_identity.h @ONLY)
