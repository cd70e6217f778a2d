# Warning flags for every target of the project: cvlyra_warnings(target)
function(cvlyra_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
  if(CVLYRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
