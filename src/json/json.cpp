/*
 * Gives one Value type two sources: fields filled by the Make functions, or a node in a shared
 * tree built from text. The accessors ask read() which source applies, and an object read from
 * text combines both, its own list of members counting as later than those in the tree. Set goes
 * through Find, so both agree on which of several equal keys is meant.
 */
#include "json/json.h"

#include "json/number.h"
#include "json/reader.h"

namespace json {

// type_ is declared before tree_, so the type is looked up before the pointer is moved from.
Value::Value(std::shared_ptr<const Tree> tree, std::uint32_t node)
    : type_(tree->type(node)), tree_(std::move(tree)), node_(node) {}

Value Value::MakeBool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.boolean_ = b;
  return v;
}

Value Value::MakeNumber(double d) {
  Value v;
  v.type_ = Type::kNumber;
  v.number_ = d;
  return v;
}

Value Value::MakeString(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.str_ = std::move(s);
  return v;
}

Value Value::MakeArray(std::vector<Value> elements) {
  Value v;
  v.type_ = Type::kArray;
  v.elements_ = std::move(elements);
  return v;
}

Value Value::MakeObject(std::vector<Member> members) {
  Value v;
  v.type_ = Type::kObject;
  v.members_.assign(std::make_move_iterator(members.begin()),
                    std::make_move_iterator(members.end()));
  return v;
}

bool Value::boolean() const {
  return read() ? tree_->boolean(node_) : boolean_;
}

double Value::number() const {
  return read() ? NumberValue(literal()) : number_;
}

std::string_view Value::literal() const {
  return read() && is_number() ? tree_->number(node_) : std::string_view();
}

std::string Value::str() const {
  return read() ? tree_->held(node_) : str_;
}

std::vector<Value> Value::elements() const {
  if (!read()) return elements_;
  std::vector<Value> out;
  if (!is_array()) return out;
  tree_->forEach(node_, [&](std::uint32_t i) { out.push_back(Value(tree_, i)); });
  return out;
}

std::vector<Member> Value::members() const {
  std::vector<Member> out;
  if (read() && is_object()) {
    tree_->forEach(node_, [&](std::uint32_t key) {
      // A member's value is the node right after its key.
      out.emplace_back(tree_->held(key), Value(tree_, key + 1));
    });
  }
  // A read member that Find has handed out appears twice here, the later copy being the current
  // one.
  out.insert(out.end(), members_.begin(), members_.end());
  return out;
}

Value* Value::Find(std::string_view key) {
  if (!is_object()) return nullptr;
  // From the back, since the last of several equal keys wins.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  if (!read()) return nullptr;
  // The member read is handed out as one set since, so that what the caller
  // changes stays part of this object.
  std::uint32_t found = 0;
  tree_->forEach(node_, [&](std::uint32_t k) {
    // Goes on past a match, so the last equal key is kept; 0 means none, so no key may have node
    // 0.
    if (tree_->equals(k, key)) found = k;
  });
  if (found == 0) return nullptr;
  // Built from explicit parts: clang 14 with libstdc++ 12 takes the pair for
  // one that cannot be default-constructed.
  members_.emplace_back(std::string(key), Value(tree_, found + 1));
  return &members_.back().second;
}

void Value::Set(std::string_view key, Value v) {
  if (Value* existing = Find(key)) {
    *existing = std::move(v);
    return;
  }
  members_.emplace_back(std::string(key), std::move(v));
}

}  // namespace json
