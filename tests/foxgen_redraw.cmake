# Redraws the default clip with foxgen and compares every frame with the
# committed one: the art is generated, so the generator must still make it.
#   cmake -DFOXGEN=<exe> -DFRAMES=<committed frames dir> -DOUT=<scratch dir> -P foxgen_redraw.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${FOXGEN}" "${OUT}" RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "foxgen failed (${failed})")
endif()
foreach(i RANGE 1 10)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/${i}.png" "${FRAMES}/${i}.png"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "frame ${i}.png redraws differently from the committed one")
  endif()
endforeach()
