# Generates the GL and EGL loaders with the glad 2 generator from its bundled
# registry files (--reproducible: no network) into the build tree.
set(GLAD_OUT ${CMAKE_CURRENT_BINARY_DIR}/glad)
set(GLAD_EGL_EXTENSIONS
  EGL_EXT_device_base EGL_EXT_device_enumeration EGL_EXT_device_query
  EGL_EXT_platform_base EGL_EXT_platform_device EGL_NV_cuda_event EGL_NV_device_cuda)
list(JOIN GLAD_EGL_EXTENSIONS "," GLAD_EXTENSION_LIST)

if(NOT EXISTS ${GLAD_OUT}/src/gl.c OR NOT EXISTS ${GLAD_OUT}/src/egl.c)
  execute_process(
    COMMAND ${Python_EXECUTABLE} -m glad --quiet --reproducible
            --api "gl:compatibility=4.6,egl=1.5"
            --extensions "${GLAD_EXTENSION_LIST}"
            --out-path ${GLAD_OUT} c --loader --debug
    RESULT_VARIABLE GLAD_RESULT)
  if(NOT GLAD_RESULT EQUAL 0)
    message(FATAL_ERROR "glad could not generate the GL and EGL loaders")
  endif()
endif()

# The loader headers route every gl* name through the debug pointers. The
# rendering library calls the direct pointers, so it gets a header whose gl*
# names map to glad_gl*.
file(READ ${GLAD_OUT}/include/glad/gl.h GLAD_GL_HEADER)
string(REGEX REPLACE "#define (gl[A-Za-z0-9_]+) glad_debug_gl" "#define \\1 glad_gl"
       GLAD_GL_DIRECT "${GLAD_GL_HEADER}")
file(WRITE ${GLAD_OUT}/include/glad/gl_direct.h.tmp "${GLAD_GL_DIRECT}")
file(READ ${GLAD_OUT}/include/glad/egl.h GLAD_EGL_HEADER)
string(REGEX REPLACE "#define (egl[A-Za-z0-9_]+) glad_debug_egl" "#define \\1 glad_egl"
       GLAD_EGL_DIRECT "${GLAD_EGL_HEADER}")
file(WRITE ${GLAD_OUT}/include/glad/egl_direct.h.tmp "${GLAD_EGL_DIRECT}")
configure_file(${GLAD_OUT}/include/glad/gl_direct.h.tmp ${GLAD_OUT}/direct/glad/gl.h COPYONLY)
configure_file(${GLAD_OUT}/include/glad/egl_direct.h.tmp ${GLAD_OUT}/direct/glad/egl.h COPYONLY)

add_library(glad_loaders STATIC ${GLAD_OUT}/src/gl.c ${GLAD_OUT}/src/egl.c)
target_include_directories(glad_loaders PUBLIC ${GLAD_OUT}/include)
# Default visibility for the whole loader interface, whatever the consumer's flags.
target_compile_definitions(glad_loaders PUBLIC GLAD_API_CALL_EXPORT PRIVATE GLAD_API_CALL_EXPORT_BUILD)
target_compile_options(glad_loaders PRIVATE -w)
target_link_libraries(glad_loaders PUBLIC ${CMAKE_DL_LIBS})

# The direct-call headers, for the rendering library's own sources.
add_library(glad_direct_headers INTERFACE)
target_include_directories(glad_direct_headers BEFORE INTERFACE ${GLAD_OUT}/direct ${GLAD_OUT}/include)
