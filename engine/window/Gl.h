/*
 * Keeps the renderer's OpenGL functions as global function pointers, all generated from one list
 * of type and name pairs. The list is a macro taking another macro: here it expands to extern
 * declarations, and in the source file to the definitions and to the loading code. Load has to run
 * before the first call through any of these pointers, since they start out null. The pointers are
 * shared by the whole program, so a later Load overwrites them for every user.
 */
#pragma once
// The OpenGL entry points the renderer uses, loaded at run time. The list
// keeps to what OpenGL 3.3 core and OpenGL ES 3.0 have in common.
#include <string>

#include <GL/glcorearb.h>

// To add a function, add one F(type, name) line; its declaration, definition and loading follow
// from it. The name is also turned into the string given to the loader, so it must be spelled
// exactly as OpenGL spells it. The list includes OpenGL 1.x functions such as glClear, which
// wglGetProcAddress does not return on Windows, so a loader there has to find those another way.
#define CUBEFLOW_GL_FUNCTIONS(F)                               \
  F(PFNGLGETSTRINGPROC, glGetString)                           \
  F(PFNGLGETERRORPROC, glGetError)                             \
  F(PFNGLGETINTEGERVPROC, glGetIntegerv)                       \
  F(PFNGLVIEWPORTPROC, glViewport)                             \
  F(PFNGLCLEARCOLORPROC, glClearColor)                         \
  F(PFNGLCLEARPROC, glClear)                                   \
  F(PFNGLENABLEPROC, glEnable)                                 \
  F(PFNGLDISABLEPROC, glDisable)                               \
  F(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)           \
  F(PFNGLDEPTHMASKPROC, glDepthMask)                           \
  F(PFNGLDEPTHFUNCPROC, glDepthFunc)                           \
  F(PFNGLREADPIXELSPROC, glReadPixels)                         \
  F(PFNGLPIXELSTOREIPROC, glPixelStorei)                       \
  F(PFNGLREADBUFFERPROC, glReadBuffer)                         \
  F(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)               \
  F(PFNGLFINISHPROC, glFinish)                                 \
  F(PFNGLCREATESHADERPROC, glCreateShader)                     \
  F(PFNGLSHADERSOURCEPROC, glShaderSource)                     \
  F(PFNGLCOMPILESHADERPROC, glCompileShader)                   \
  F(PFNGLGETSHADERIVPROC, glGetShaderiv)                       \
  F(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)             \
  F(PFNGLDELETESHADERPROC, glDeleteShader)                     \
  F(PFNGLCREATEPROGRAMPROC, glCreateProgram)                   \
  F(PFNGLATTACHSHADERPROC, glAttachShader)                     \
  F(PFNGLLINKPROGRAMPROC, glLinkProgram)                       \
  F(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                     \
  F(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)           \
  F(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                   \
  F(PFNGLUSEPROGRAMPROC, glUseProgram)                         \
  F(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)         \
  F(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)             \
  F(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv)             \
  F(PFNGLUNIFORM4FVPROC, glUniform4fv)                         \
  F(PFNGLUNIFORM3FVPROC, glUniform3fv)                         \
  F(PFNGLUNIFORM1FPROC, glUniform1f)                           \
  F(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)               \
  F(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)               \
  F(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)         \
  F(PFNGLGENBUFFERSPROC, glGenBuffers)                         \
  F(PFNGLBINDBUFFERPROC, glBindBuffer)                         \
  F(PFNGLBUFFERDATAPROC, glBufferData)                         \
  F(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                   \
  F(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                   \
  F(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
  F(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)       \
  F(PFNGLDRAWARRAYSPROC, glDrawArrays)                         \
  F(PFNGLDRAWELEMENTSPROC, glDrawElements)

namespace engine::gl {

// For glClear this expands to: extern PFNGLCLEARPROC glClear; the one definition of each pointer
// belongs in a source file.
#define CUBEFLOW_GL_DECLARE(type, name) extern type name;
CUBEFLOW_GL_FUNCTIONS(CUBEFLOW_GL_DECLARE)
#undef CUBEFLOW_GL_DECLARE

using ProcLoader = void* (*)(const char* name);

// Loads every entry point through `loader`; returns the names of those that
// are missing, comma-separated, or an empty string when all are there.
std::string Load(ProcLoader loader);

}  // namespace engine::gl
