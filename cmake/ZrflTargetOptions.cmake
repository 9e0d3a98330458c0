# Compile and link settings shared by every target of the project.

# zrfl_target_options(<target>)
#   Warnings, frame pointers (stack capture relies on them), and the initial-exec TLS model
#   (allocation hooks run inside malloc, and a dynamic TLS access there would allocate).
#   With ZRFL_WERROR, every warning fails the build.
function(zrfl_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -fno-omit-frame-pointer
    -ftls-model=initial-exec)
  if(ZRFL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zrfl_library_options(<target>)
#   What a target whose code ends up inside libzrfl.so needs on top of zrfl_target_options: no
#   semantic interposition, so calls between the library's own exported functions stay direct.
function(zrfl_library_options target)
  zrfl_target_options(${target})
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()
