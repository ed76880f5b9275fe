// What the parts of the extension module share: the Python objects of a dataset's attributes,
// and the check of the value texts that replace a control file's.
#pragma once

#include "input/control_edit.h"
#include "results/dataset_record.h"

#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quolantor {

// The attributes as the NetCDF file's reader gives them: texts as str, numbers as NumPy
// scalars of their type. The scalar types are looked up once for all attributes.
class AttributeObjects {
  public:
    AttributeObjects() {
        const pybind11::module_ numpy = pybind11::module_::import("numpy");
        float32_ = numpy.attr("float32");
        int32_ = numpy.attr("int32");
        float64_ = numpy.attr("float64");
    }
    pybind11::dict operator()(const std::vector<DatasetRecord::Attribute>& attributes) const {
        pybind11::dict d;
        for (const DatasetRecord::Attribute& a : attributes) {
            d[pybind11::str(a.Name)] = Value(a.Content);
        }
        return d;
    }

  private:
    pybind11::object Value(const DatasetRecord::Value& value) const {
        return std::visit(
            [&](const auto& v) -> pybind11::object {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    return pybind11::str(v);
                } else if constexpr (std::is_same_v<V, float>) {
                    return float32_(v);
                } else if constexpr (std::is_same_v<V, int>) {
                    return int32_(v);
                } else {
                    return float64_(v);
                }
            },
            value);
    }
    pybind11::object float32_, int32_, float64_;
};

// {line: text} checked against the file's value lines: a line it does not have is a KeyError,
// a text that cannot stand as one value a ValueError.
void CheckValueTexts(const ControlLayout& layout, const std::map<int, std::string>& values);

} // namespace quolantor
