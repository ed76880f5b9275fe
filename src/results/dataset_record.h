// A run's self-describing dataset held in memory: the dimensions, variables and attributes the
// NetCDF file holds, with the same values, for callers that take the results without a file
// (the Python module builds its labelled arrays from it).
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace quolantor {

struct DatasetRecord {
    enum class Type { Double, Float, Int, String };
    using Value = std::variant<std::string, double, int, float>;
    struct Attribute {
        std::string Name;
        Value Content;
    };
    struct Dimension {
        std::string Name;
        std::size_t Length = 0;
    };
    struct Variable {
        std::string Name;
        Type Kind = Type::Double;
        std::vector<int> Dimensions; // indices into DatasetRecord::Dimensions
        std::vector<Attribute> Attributes;
        // The values in C order, of the variable's type: every element of Doubles, Floats,
        // Ints or Texts belongs to it, the others are empty.
        std::vector<double> Doubles;
        std::vector<float> Floats;
        std::vector<int> Ints;
        std::vector<std::string> Texts;
        bool HasFill = false; // _FillValue is among the attributes
    };
    std::vector<Dimension> Dimensions;
    std::vector<Variable> Variables;
    std::vector<Attribute> Globals;
};

} // namespace quolantor
