#pragma once
// The part selector, the last argument of every CMesh setter:
//   - empty: every part (meshes that lock parts skip the locked ones);
//   - ASCII decimal digits only: the parts with that tag number, for the
//     meshes that number their parts (RWX); leading zeros are allowed, a
//     value beyond the int range selects nothing;
//   - any other text: the parts of that exact name (case-sensitive), for
//     the meshes that name their parts (OBJ groups, MD5 materials); such
//     meshes read a string of digits as a name like any other. RWX meshes
//     select nothing for text.
// Any thread; a plain value over the caller's string.

#include <optional>
#include <string>
#include <string_view>

namespace zk::engine {

class PartSelector {
public:
    explicit PartSelector(std::string_view text);

    bool selectsAll() const { return text_.empty(); }
    // The tag number when the text is a number that fits an int.
    std::optional<int> tagNumber() const { return tag_; }
    // For numbered parts: the empty selector or a number equal to tag.
    bool selectsTag(int tag) const { return selectsAll() || (tag_ && *tag_ == tag); }
    // For named parts: the empty selector or exactly that name.
    bool selectsName(std::string_view name) const { return selectsAll() || text_ == name; }

private:
    std::string_view text_;
    std::optional<int> tag_;
};

} // namespace zk::engine
