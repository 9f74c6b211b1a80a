# Build rules shared by every tree. QZ_TARGET is one of uefi-x64, uefi-ia32, host64, host32;
# QZ_SANITIZE turns on ASan/UBSan for the host trees.
#
#   qz_add_image(<Name> KIND driver|application|peim ENTRY <Function> [CONSTRUCTOR <Function>]
#                SOURCES ... [LIBS ...] [GUID <file guid>])
# makes the real image in the matching uefi tree, a host image (a shared object exporting only
# _ModuleEntryPoint) in host64, or a static library in host32 (PEI code is linked into tests).
# Every kind also yields <Name>_objs, an object library white-box tests link directly.

set(QZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

if(QZ_TARGET STREQUAL "uefi-x64")
  set(QZ_IMAGE_BUILD TRUE)
  set(QZ_ARCH x64)
elseif(QZ_TARGET STREQUAL "uefi-ia32")
  set(QZ_IMAGE_BUILD TRUE)
  set(QZ_ARCH ia32)
elseif(QZ_TARGET STREQUAL "host64")
  set(QZ_IMAGE_BUILD FALSE)
  set(QZ_ARCH x64)
elseif(QZ_TARGET STREQUAL "host32")
  set(QZ_IMAGE_BUILD FALSE)
  set(QZ_ARCH ia32)
else()
  message(FATAL_ERROR "QZ_TARGET must be uefi-x64, uefi-ia32, host64 or host32 (got '${QZ_TARGET}')")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)

# Flags for code that goes into a module: images and host builds of module code alike.
set(QZ_MODULE_FLAGS -fno-exceptions -fno-rtti -Wall -Wextra -Wno-unused-parameter
                    -Wno-missing-field-initializers)
if(QZ_IMAGE_BUILD)
  list(APPEND QZ_MODULE_FLAGS -ffreestanding -fshort-wchar -mno-red-zone -fno-stack-protector -mno-stack-arg-probe
       -fno-builtin -O2 -fno-threadsafe-statics)
  if(QZ_ARCH STREQUAL "ia32")
    list(APPEND QZ_MODULE_FLAGS -mgeneral-regs-only)
  endif()
  add_compile_definitions(QZ_IMAGE_BUILD=1)
else()
  # Unwind tables let a simulated reset unwind through module frames.
  list(APPEND QZ_MODULE_FLAGS -funwind-tables -g -O1)
  add_compile_definitions(QZ_HOST_BUILD=1)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  if(QZ_ARCH STREQUAL "ia32")
    add_compile_options(-m32)
    add_link_options(-m32)
  endif()
  if(QZ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# Include directories every module sees.
set(QZ_MODULE_INCLUDES ${QZ_ROOT}/platform/uefi ${QZ_ROOT}/platform/base/include ${QZ_ROOT}/include)

# A static library of module code (also used for per-driver builds of a shared library:
# call it once per variant with that variant's DEFINES).
function(qz_add_module_library Name)
  cmake_parse_arguments(A "" "" "SOURCES;DEFINES;LIBS;INCLUDES" ${ARGN})
  add_library(${Name} STATIC ${A_SOURCES})
  target_compile_options(${Name} PRIVATE ${QZ_MODULE_FLAGS})
  target_include_directories(${Name} PUBLIC ${QZ_MODULE_INCLUDES} ${A_INCLUDES})
  target_compile_definitions(${Name} PRIVATE ${A_DEFINES})
  if(A_LIBS)
    target_link_libraries(${Name} PUBLIC ${A_LIBS})
  endif()
endfunction()

function(qz_add_image Name)
  cmake_parse_arguments(A "" "KIND;ENTRY;CONSTRUCTOR;GUID" "SOURCES;LIBS;DEFINES;INCLUDES" ${ARGN})
  if(A_KIND STREQUAL "peim")
    set(ImageArch ia32)
  else()
    set(ImageArch x64)
  endif()
  if(NOT ImageArch STREQUAL QZ_ARCH)
    return()
  endif()
  if(A_CONSTRUCTOR)
    set(QZ_CTOR_DECL "EFI_STATUS EFIAPI ${A_CONSTRUCTOR} (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);")
    set(QZ_CTOR_REF "${A_CONSTRUCTOR}")
  else()
    set(QZ_CTOR_DECL "")
    set(QZ_CTOR_REF "NULL")
  endif()
  set(QZ_ENTRY ${A_ENTRY})
  set(EntrySource ${CMAKE_CURRENT_BINARY_DIR}/${Name}Entry.cpp)
  if(A_KIND STREQUAL "peim")
    configure_file(${QZ_ROOT}/cmake/PeimEntry.cpp.in ${EntrySource} @ONLY)
  else()
    configure_file(${QZ_ROOT}/cmake/DxeEntry.cpp.in ${EntrySource} @ONLY)
  endif()

  add_library(${Name}_objs OBJECT ${A_SOURCES})
  target_compile_options(${Name}_objs PRIVATE ${QZ_MODULE_FLAGS})
  target_include_directories(${Name}_objs PUBLIC ${QZ_MODULE_INCLUDES} ${A_INCLUDES})
  target_compile_definitions(${Name}_objs PUBLIC ${A_DEFINES})
  foreach(Lib ${A_LIBS})
    if(TARGET ${Lib})
      target_include_directories(${Name}_objs PRIVATE $<TARGET_PROPERTY:${Lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
  endforeach()

  if(QZ_IMAGE_BUILD)
    add_executable(${Name} ${EntrySource} $<TARGET_OBJECTS:${Name}_objs>)
    set_target_properties(${Name} PROPERTIES SUFFIX ".efi")
    target_compile_options(${Name} PRIVATE ${QZ_MODULE_FLAGS})
    target_include_directories(${Name} PRIVATE ${QZ_MODULE_INCLUDES})
    target_link_libraries(${Name} PRIVATE ${A_LIBS} QzBase)
    if(A_KIND STREQUAL "application")
      set(Subsystem efi_application)
    else()
      set(Subsystem efi_boot_service_driver)
    endif()
    if(ImageArch STREQUAL "ia32")
      set(Machine x86)
    else()
      set(Machine x64)
    endif()
    target_link_options(${Name} PRIVATE /subsystem:${Subsystem} /machine:${Machine} /entry:_ModuleEntryPoint
                        /dynamicbase /debug:none)
  elseif(A_KIND STREQUAL "peim")
    # Host build of the PEI module: a static library that tests and the PEI runner link.
    add_library(${Name} STATIC ${EntrySource} $<TARGET_OBJECTS:${Name}_objs>)
    target_compile_options(${Name} PRIVATE ${QZ_MODULE_FLAGS})
    target_include_directories(${Name} PUBLIC ${QZ_MODULE_INCLUDES} ${A_INCLUDES})
    target_link_libraries(${Name} PUBLIC ${A_LIBS} QzBase)
  else()
    # Host image: a shared object with its own copy of every library, exporting only the entry.
    add_library(${Name} MODULE ${EntrySource} $<TARGET_OBJECTS:${Name}_objs>)
    target_compile_options(${Name} PRIVATE ${QZ_MODULE_FLAGS})
    target_include_directories(${Name} PRIVATE ${QZ_MODULE_INCLUDES})
    target_link_libraries(${Name} PRIVATE ${A_LIBS} QzBase)
    set_target_properties(${Name} PROPERTIES PREFIX "" SUFFIX ".so")
    target_link_options(${Name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined
                        -Wl,--version-script=${QZ_ROOT}/cmake/host-image.map)
  endif()
  set_property(GLOBAL APPEND PROPERTY QZ_IMAGES ${Name})
endfunction()

# GoogleTest is compiled inside each host tree (so host32 gets a 32-bit, sanitizer-matched copy).
if(NOT QZ_IMAGE_BUILD)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Where the image trees find the build-time generators, built for the build machine (the Makefile
# builds build/tools before the image trees and passes its bin folder).
if(QZ_IMAGE_BUILD)
  set(QZ_HOST_TOOLS_DIR "${QZ_ROOT}/build/tools/bin" CACHE PATH "Folder of the host-built generators (strpkg)")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/StringPackage.cmake)

# Where the image trees live, for tests that read built images (set by the Makefile).
if(NOT QZ_BUILD_ROOT)
  set(QZ_BUILD_ROOT ${QZ_ROOT}/build)
endif()

#   qz_add_test(<Name> SOURCES ... [LIBS ...] [LABELS ...])
# a GoogleTest binary run by ctest. Test code is host code: exceptions and the C++ library allowed.
# A scripted run inside OVMF under QEMU (host64 only, label qemu): the GoogleTest binary that boots
# the images through QzQemuHost, one ctest entry per test ("qemu." prefix), TIMEOUT seconds each.
function(qz_add_qemu_test Name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 240)
  endif()
  include(GoogleTest)
  add_executable(${Name} ${A_SOURCES})
  target_link_libraries(${Name} PRIVATE QzQemuHost GTest::gmock GTest::gtest_main)
  target_include_directories(${Name} PRIVATE ${QZ_MODULE_INCLUDES} ${QZ_ROOT}/tools/qemu ${A_INCLUDES})
  target_compile_options(${Name} PRIVATE -g -Wall -Wextra)
  target_compile_definitions(${Name} PRIVATE ${A_DEFINES})
  add_dependencies(${Name} qz-console)
  gtest_discover_tests(${Name} TEST_PREFIX "qemu." DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS qemu TIMEOUT ${A_TIMEOUT})
endfunction()

function(qz_add_test Name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;INCLUDES" ${ARGN})
  add_executable(${Name} ${A_SOURCES})
  target_include_directories(${Name} PRIVATE ${QZ_MODULE_INCLUDES} ${A_INCLUDES})
  target_link_libraries(${Name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_options(${Name} PRIVATE -funwind-tables -g)
  target_compile_definitions(${Name} PRIVATE QZ_BUILD_ROOT="${QZ_BUILD_ROOT}")
  add_test(NAME ${Name} COMMAND ${Name})
  if(A_LABELS)
    set_tests_properties(${Name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
