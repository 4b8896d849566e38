// The Python boundary: parse, convert, call the run driver, map its result.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "module/output_writer.h"
#include "module/run_driver.h"

namespace {

// The HDF5 datatypes of the output exist from load time on.
const quelto::ComplexH5Types& load_time_types = quelto::complex_h5_types();

const char* path_text(PyObject* arg, const char* keyword) {
  if (!PyUnicode_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "Argument '%s' must be a string.", keyword);
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(arg, &size);
  // A C path ends at its first NUL: the file opened would not be the one named.
  if (text != nullptr && std::strlen(text) != static_cast<std::size_t>(size)) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return nullptr;
  }
  return text;
}

PyObject* gencoeffs(PyObject* /*self*/, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"json_file", "hdf5_file", "frequency_file", "file_out",
                                   "subpixel_scheme", nullptr};
  PyObject* paths[4];
  int subpixel_scheme = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOi:gencoeffs", const_cast<char**>(keywords),
                                   &paths[0], &paths[1], &paths[2], &paths[3], &subpixel_scheme)) {
    return nullptr;
  }
  const char* texts[4];
  for (int i = 0; i < 4; ++i) {
    texts[i] = path_text(paths[i], keywords[i]);
    if (texts[i] == nullptr) return nullptr;
  }
  const std::string scheme_text = std::to_string(subpixel_scheme);
  const char* argv[6] = {"gencoeffs", texts[0], texts[1], texts[2], texts[3], scheme_text.c_str()};
  int result = 1;
  try {
    result = quelto::gencoeffs_main(argv);
  } catch (const std::exception& e) {
    // No C++ exception may cross into the interpreter.
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
  } catch (...) {
    std::fputs("unknown failure\n", stderr);
    std::fflush(stderr);
  }
  if (result != 0) {
    // A run stopped by a signal has raised it again: the handler of the caller decides
    // (KeyboardInterrupt for Ctrl-C).
    if (PyErr_CheckSignals() != 0) return nullptr;
    PyErr_SetString(PyExc_RuntimeError, "Error generating permittivity distribution.");
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The flags make the interpreter pass kwargs as a third argument, which the table's function type
// does not show.
PyMethodDef methods[] = {
    {"_gencoeffs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gencoeffs)),
     METH_VARARGS | METH_KEYWORDS, "Run local subpixel gencoeffs."},
    {nullptr, nullptr, 0, nullptr},
};

// The size -1 tells Python that the module keeps its state in globals.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quelto_extras._isolated_extension",
    "Subprocess-only feature extension for Quelto extras.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The import system looks this function up by name, so its ending must match the last part of the
// module's name.
PyMODINIT_FUNC PyInit__isolated_extension() {
  (void)load_time_types;
  return PyModule_Create2(&module_def, 1013);
}
