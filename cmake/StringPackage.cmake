#   qz_add_string_package(<Target> SOURCE <file> [NAME <Prefix>] [ADD_PACKAGES])
# Generates a module's HII package list from its string source with strpkg (tools/strpkg) and
# builds it, with the module-code flags, into the static library <Target>. Linking <Target> adds
# the include folder of the generated header <Target>.h, which holds
#   #define STR_<...>  <id>                       one per string
#   extern const UINT8   g<Prefix>HiiPackageList[];  the whole package list, 4-byte aligned
#   extern const UINT32  g<Prefix>HiiPackageListSize;
# With ADD_PACKAGES the header declares instead g<Prefix>HiiPackages[] and g<Prefix>HiiPackagesSize:
# HiiAddPackages input (a UINT32 length, then the string packages; no list header, no end package).
# Prefix defaults to <Target>. The package list: its GUID, one string package per language in the
# order en-US da-DA de-DE es-ES fi-FI fr-FR it-IT ja-JA nl-BE no-NO pt-PT sv-SV zh-CN zh-TW ru-RU
# (string 1 is the language's own name, supplied by the tool), then the end package.
#
# Source syntax (UTF-8, one item per line, '#' outside quotes starts a comment):
#   guid C4E83158-DE62-4A33-A381-75A4C0EED568   the package-list GUID, or
#   guid-name gNoticeUiStringPackageListGuid     a GUID constant of include/ModuleGuids.h
#   language-name ru-RU "русский"                optional, once per language: string 1 of its
#                                                package instead of the tool's name for it
#   untranslated en-US|skip                      optional; what a language without its own text of
#                                                a string carries: the en-US text (default) or
#                                                nothing (a SKIP block; lookups fall back to en-US)
#   string STR_NOTICE_TITLE 2                    a string: C name and id (2..65535, decimal or 0x..)
#     en-US "Notice"                             its text per language; en-US is required; several
#     de-DE "Hin" "weis"                         quoted parts on one line are joined
# Escapes in texts: \n  \"  \\  \uXXXX (a BMP character; not 0000, not a surrogate). Characters
# outside the BMP, raw control characters, an id used twice and id 1 are errors, reported as
# file:line by the tool, which then fails the build.
#
# The tool is host code: the host trees build it (target QzStrPkg); the image trees run the one in
# QZ_HOST_TOOLS_DIR, which the Makefile builds first.
function(qz_add_string_package Target)
  cmake_parse_arguments(A "ADD_PACKAGES" "SOURCE;NAME" "" ${ARGN})
  if(NOT A_SOURCE)
    message(FATAL_ERROR "qz_add_string_package(${Target}): SOURCE is required")
  endif()
  if(NOT A_NAME)
    set(A_NAME ${Target})
  endif()
  get_filename_component(Source ${A_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(OutDir ${CMAKE_CURRENT_BINARY_DIR}/${Target}-strings)
  set(Cpp ${OutDir}/${Target}.cpp)
  set(Header ${OutDir}/${Target}.h)
  file(MAKE_DIRECTORY ${OutDir})

  if(QZ_IMAGE_BUILD)
    if(NOT QZ_HOST_TOOLS_DIR)
      message(FATAL_ERROR "qz_add_string_package(${Target}): QZ_HOST_TOOLS_DIR is not set (the Makefile sets it)")
    endif()
    set(Tool ${QZ_HOST_TOOLS_DIR}/strpkg)
    set(ToolDependency ${Tool})
  else()
    set(Tool $<TARGET_FILE:QzStrPkg>)
    set(ToolDependency QzStrPkg)
  endif()

  add_custom_command(OUTPUT ${Cpp} ${Header}
    COMMAND ${Tool} ${Source} --cpp ${Cpp} --header ${Header} --name ${A_NAME} --form $<IF:$<BOOL:${A_ADD_PACKAGES}>,add-packages,package-list>
    DEPENDS ${Source} ${ToolDependency}
    COMMENT "Generating the string package ${Target} from ${A_SOURCE}"
    VERBATIM)
  qz_add_module_library(${Target} SOURCES ${Cpp} INCLUDES ${OutDir})
  set_target_properties(${Target} PROPERTIES QZ_STRING_PACKAGE TRUE)
endfunction()

# An image compiles its sources in <Name>_objs, which does not link the image's LIBS and so would
# not wait for a string package's header to be generated. At the end of the configure run, make the
# objects of every image that links a string package depend on it.
function(_qz_order_string_package_headers)
  get_property(Images GLOBAL PROPERTY QZ_IMAGES)
  foreach(Image ${Images})
    if(NOT TARGET ${Image}_objs)
      continue()
    endif()
    get_target_property(Libs ${Image} LINK_LIBRARIES)
    foreach(Lib ${Libs})
      if(TARGET ${Lib})
        get_target_property(IsPackage ${Lib} QZ_STRING_PACKAGE)
        if(IsPackage)
          add_dependencies(${Image}_objs ${Lib})
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qz_order_string_package_headers)
