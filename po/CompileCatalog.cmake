# Compiles one catalog: cmake -DPO=x.po -DMO=x.mo -DMSGFMT=msgfmt -DCHECK=vlx-catalog-tool -P CompileCatalog.cmake
# msgfmt --check refuses broken syntax and c-format entries whose conversions differ; the
# catalog tool then compares the conversions of every entry, marked c-format or not. The
# catalog is only put in place when both agree, so a broken one fails the build.
foreach(var PO MO MSGFMT CHECK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CompileCatalog.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(folder ${MO} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
set(staged ${MO}.new)
execute_process(COMMAND ${MSGFMT} --check -o ${staged} ${PO} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${staged})
  message(FATAL_ERROR "${PO}: msgfmt refused the catalog")
endif()
execute_process(COMMAND ${CHECK} check ${staged} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${staged})
  message(FATAL_ERROR "${PO}: translations whose placeholders differ from their texts")
endif()
file(RENAME ${staged} ${MO})
