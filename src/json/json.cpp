#include "json/json.h"

namespace json {

Value Value::MakeBool(bool b) {
  Value v;
  v.type = Type::kBool;
  v.boolean = b;
  return v;
}

Value Value::MakeNumber(double d) {
  Value v;
  v.type = Type::kNumber;
  v.number = d;
  return v;
}

Value Value::MakeString(std::string s) {
  Value v;
  v.type = Type::kString;
  v.str = std::move(s);
  return v;
}

Value Value::MakeArray(Array elements) {
  Value v;
  v.type = Type::kArray;
  v.array = std::move(elements);
  return v;
}

Value Value::MakeObject(Object members) {
  Value v;
  v.type = Type::kObject;
  v.object = std::move(members);
  return v;
}

const Value* Value::Find(std::string_view key) const {
  if (type != Type::kObject) return nullptr;
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).Find(key));
}

void Value::Set(std::string_view key, Value v) {
  if (Value* existing = Find(key)) {
    *existing = std::move(v);
    return;
  }
  object.emplace_back(std::string(key), std::move(v));
}

}  // namespace json
