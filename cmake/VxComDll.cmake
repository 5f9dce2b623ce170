# In-process COM server deliverables: a static core library (what the tests
# link) plus a thin DLL of the module file and its .def, for x64 and x86.

if(WIN32)
  enable_language(RC)
  if(VX_ARCH_BITS EQUAL 64)
    set(VX_WIDL x86_64-w64-mingw32-widl)
    set(VX_WIDL_TARGET --win64)
    set(VX_WINE_LIB_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
  else()
    set(VX_WIDL i686-w64-mingw32-widl)
    set(VX_WIDL_TARGET --win32)
    set(VX_WINE_LIB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)
  endif()
  # The type libraries import IUnknown from here and stdole2.tlb from Wine's.
  set(VX_IDL_DIR ${CMAKE_CURRENT_LIST_DIR}/../platform/com/idl)
endif()

# vx_embed_typelib(<target> <file.idl>): the type library built from the
# .idl, as the module's resource TYPELIB 1.
function(vx_embed_typelib target idl)
  get_filename_component(name ${idl} NAME_WE)
  get_filename_component(idl_path ${idl} ABSOLUTE)
  set(tlb ${CMAKE_CURRENT_BINARY_DIR}/${name}.tlb)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_typelib.rc)
  add_custom_command(OUTPUT ${tlb}
    COMMAND ${VX_WIDL} ${VX_WIDL_TARGET} -I${VX_IDL_DIR} -L${VX_WINE_LIB_DIR} -t -o ${tlb} ${idl_path}
    DEPENDS ${idl_path} ${VX_IDL_DIR}/vx_unknwn.idl
    COMMENT "Type library ${name}.tlb")
  file(WRITE ${rc} "1 TYPELIB \"${tlb}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${tlb})
  target_sources(${target} PRIVATE ${rc})
endfunction()

# vx_com_dll(<target> NAME64 <name> [NAME32 <name>] CORE <library> MODULE <file.cpp>
#            DEF <file.def> [IDL <file.idl>] [SOURCES <more: .rc files ...>])
# The DLL exports exactly what the .def lists, undecorated in both builds.
function(vx_com_dll target)
  cmake_parse_arguments(D "" "NAME64;NAME32;CORE;MODULE;DEF;IDL" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${D_MODULE} ${D_DEF} ${D_SOURCES})
  target_link_libraries(${target} PRIVATE ${D_CORE})
  if(D_IDL)
    vx_embed_typelib(${target} ${D_IDL})
  endif()
  vx_deliverable(${target} ${D_NAME64} ${D_NAME32})
endfunction()
