# RENDERER_SANITIZE builds every library, module and test with AddressSanitizer
# and UndefinedBehaviorSanitizer; undefined behaviour stops the program.
option(RENDERER_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(RENDERER_SANITIZE)
  set(RENDERER_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(${RENDERER_SANITIZER_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${RENDERER_SANITIZER_FLAGS})
  add_library(keep_libraries_loaded SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/sanitizer/keep_libraries_loaded.c)
endif()
