// varnel.table's columns: the run table of the library, one numpy array per column.
#include "Binding.h"

#include <varnel/FORMAT/RunTable.h>

#include <vector>

namespace VarnelPython
{
  namespace
  {
    // Built without a base object, the array gets its own copy of the values, so it stays valid
    // after the caller's table is destroyed.
    template <typename T>
    py::array_t<T> column(const std::vector<T>& values)
    {
      return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
    }

    py::dict tableColumns(const py::object& path)
    {
      const std::string name = pathOf(path);
      Varnel::RunTable table;
      {
        // The path is already a plain string here and the table is plain C++, so the read touches
        // no Python object while the GIL is released. The braces end the release before anything
        // below runs.
        WithoutGil unlocked;
        table = Varnel::RunTable::read(name);
      }
      // Needs the GIL back. When a warnings filter raises here, the call ends without returning
      // any columns.
      flushWarnings();
      py::list ids;
      for (const std::string& id : table.native_id) ids.append(textOf(id));
      py::dict columns;
      columns["native_id"] = ids;
      columns["index"] = column(table.index);
      columns["ms_level"] = column(table.ms_level);
      columns["rt"] = column(table.rt);
      columns["precursor_mz"] = column(table.precursor_mz);
      columns["charge"] = column(table.charge);
      columns["tic"] = column(table.tic);
      columns["base_peak_mz"] = column(table.base_peak_mz);
      columns["base_peak_intensity"] = column(table.base_peak_intensity);
      columns["peaks"] = column(table.peaks);
      return columns;
    }
  }

  void bindTable(py::module_& m)
  {
    m.def("_table_columns", &tableColumns, py::arg("path"),
          "The columns of varnel.table(path), one array each (native ids as a list of str).");
  }
}
