// Debug texts of the management messages, by reflection:
//   User { id: "u1", email: "a@b", last_logged_in_at: None, created_at: 1, updated_at: 2 }
// Field-less messages print their name alone; optional fields print None or Some(..); lists
// [..]; maps {"k": v, ..} in key order; enumerations their enumerator name (a number outside
// the enumeration bare); google.protobuf.Value its JSON text. Fields marked `sensitive`
// (passwords, secret values) print <redacted> (a map keeps its keys).
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace qzapi_management::debug {

std::string debug_text(const google::protobuf::Message& m);

}  // namespace qzapi_management::debug
