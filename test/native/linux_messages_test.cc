// The Linux backend's D-Bus messages: method calls made from GVariant
// tuples, and replies' bodies read back into GVariants of the type asked,
// with libdbus-1 alone.
#include <gtest/gtest.h>

#include <string>

#include "linux/messages.h"

namespace selection {
namespace linux_backend {
namespace {

Variant Parse(const char* text) {
  GError* error = nullptr;
  GVariant* value = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << text << ": " << error->message;
    g_error_free(error);
    return Variant();
  }
  return Variant(value);  // not floating
}

std::string Print(GVariant* value) {
  if (value == nullptr) return "(null)";
  gchar* printed = g_variant_print(value, TRUE);
  std::string text(printed);
  g_free(printed);
  return text;
}

// A method return whose body is the children of `tuple`.
Message ReturnOf(GVariant* tuple) {
  Message call = MethodCallOf(":1.7", "/org/a11y/atspi/accessible/1", "org.a11y.atspi.Text", "GetText", nullptr,
                              false);
  EXPECT_TRUE(call);
  dbus_message_set_serial(call.get(), 9);
  Message reply(dbus_message_new_method_return(call.get()));
  DBusMessageIter body;
  dbus_message_iter_init_append(reply.get(), &body);
  for (gsize i = 0; i < g_variant_n_children(tuple); ++i) {
    Variant child(g_variant_get_child_value(tuple, i));
    EXPECT_TRUE(AppendValue(&body, child.get())) << Print(child.get());
  }
  return reply;
}

// A message as it arrives: marshalled, and read back by libdbus.
Message Received(DBusMessage* sent) {
  dbus_message_set_serial(sent, 3);
  char* bytes = nullptr;
  int length = 0;
  EXPECT_TRUE(dbus_message_marshal(sent, &bytes, &length));
  DBusError error;
  dbus_error_init(&error);
  Message read(dbus_message_demarshal(bytes, length, &error));
  dbus_error_free(&error);
  dbus_free(bytes);
  return read;
}

TEST(ReplyBody, ReadAsTheTypeAsked) {
  // Each body the backend reads, and the values at the edges of each type.
  const char* const bodies[] = {
      "(uint32 7,)",
      "(@au [],)",
      "(@au [1, 4294967295],)",
      "(['org.a11y.atspi.Text', 'org.a11y.atspi.Hypertext'],)",
      "({'display': 'inline', 'tag': 'p'},)",
      "(@a{ss} {},)",
      "((':1.42', objectpath '/org/a11y/atspi/accessible/3'),)",
      "([(':1.42', objectpath '/a'), (':1.43', objectpath '/b')],)",
      "(<int32 12>,)",
      "(<@as ['x']>,)",
      "(<<'nested'>>,)",
      "(int32 -2147483648, 2147483647)",
      "(1, 2, 3, -4)",
      "((1, 2, 3, 4),)",
      "('', 'h\\u00e9llo \\u263a')",
      "(true, false)",
      "([true, false, true],)",
      "(byte 0xff, int16 -3, uint16 65535, int64 -9, uint64 18446744073709551615, 2.5)",
      "(@ay [0, 1, 255], @ax [-1], @at [2], @ad [0.5], @an [-2], @aq [3])",
      "(signature 'a{sv}', objectpath '/')",
      "({'k': <uint32 1>, 'l': <'v'>},)",
      "()",
  };
  for (const char* text : bodies) {
    SCOPED_TRACE(text);
    Variant body = Parse(text);
    ASSERT_TRUE(body);
    Message reply = Received(ReturnOf(body.get()).get());
    ASSERT_TRUE(reply);
    Variant read = BodyOf(reply.get(), g_variant_get_type_string(body.get()));
    ASSERT_TRUE(read);
    EXPECT_TRUE(g_variant_equal(read.get(), body.get())) << Print(read.get());
  }
}

TEST(ReplyBody, NothingOfAnotherTypeOrAnError) {
  Variant body = Parse("(1, 2)");
  Message reply = Received(ReturnOf(body.get()).get());
  ASSERT_TRUE(reply);
  for (const char* type : {"(i)", "(iii)", "(ii", "ii", "(u)", "(ui)", "(v)", "()", "", "(ii)x"}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(BodyOf(reply.get(), type));
  }
  EXPECT_TRUE(BodyOf(reply.get(), "(ii)"));
  Message call = MethodCallOf(":1.7", "/a", "org.a11y.atspi.Text", "GetText", nullptr, false);
  dbus_message_set_serial(call.get(), 4);
  Message error(dbus_message_new_error(call.get(), "org.freedesktop.DBus.Error.Failed", "no"));
  EXPECT_FALSE(BodyOf(Received(error.get()).get(), "(s)"));
  EXPECT_FALSE(BodyOf(Received(call.get()).get(), "()"));
  EXPECT_FALSE(BodyOf(nullptr, "()"));
}

TEST(MethodCall, MadeFromATupleAsSent) {
  Variant parameters = Parse("(int32 3, uint32 0, 'Text', objectpath '/x', <(1, 'a')>, @a{sv} {'k': <true>})");
  Message call = MethodCallOf("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                              "org.freedesktop.DBus.Properties", "Get", parameters.get(), true);
  ASSERT_TRUE(call);
  Message read = Received(call.get());
  ASSERT_TRUE(read);
  EXPECT_STREQ(dbus_message_get_destination(read.get()), "org.a11y.atspi.Registry");
  EXPECT_STREQ(dbus_message_get_path(read.get()), "/org/a11y/atspi/accessible/root");
  EXPECT_STREQ(dbus_message_get_interface(read.get()), "org.freedesktop.DBus.Properties");
  EXPECT_STREQ(dbus_message_get_member(read.get()), "Get");
  EXPECT_STREQ(dbus_message_get_signature(read.get()), "iusova{sv}");
  EXPECT_TRUE(dbus_message_get_auto_start(read.get()));
  EXPECT_FALSE(dbus_message_get_auto_start(Received(MethodCallOf(":1.2", "/", "a.b", "C", nullptr, false).get()).get()));
  // Its body read back as a reply's would be.
  dbus_message_set_serial(read.get(), 5);
  Message reply(dbus_message_new_method_return(read.get()));
  DBusMessageIter from;
  DBusMessageIter to;
  dbus_message_iter_init(read.get(), &from);
  dbus_message_iter_init_append(reply.get(), &to);
  for (gsize i = 0; i < g_variant_n_children(parameters.get()); ++i) {
    Variant child(g_variant_get_child_value(parameters.get(), i));
    ASSERT_TRUE(AppendValue(&to, child.get()));
  }
  Variant back = BodyOf(Received(reply.get()).get(), g_variant_get_type_string(parameters.get()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(g_variant_equal(back.get(), parameters.get()));
}

TEST(MethodCall, NoneForWhatDBusDoesNotCarry) {
  struct Case {
    const char* destination;
    const char* path;
    const char* interface;
    const char* member;
    const char* parameters;  // null for none
  };
  const Case cases[] = {
      {"not a name", "/a", "a.b", "C", nullptr},
      {":1.2", "no/path", "a.b", "C", nullptr},
      {":1.2", "/a//b", "a.b", "C", nullptr},
      {":1.2", "/a", "nodots", "C", nullptr},
      {":1.2", "/a", "a.b", "Not-A-Member", nullptr},
      {":1.2", "/a", "a.b", "", nullptr},
      {":1.2", "/a", "a.b", "C", "(@mi 3,)"},
      {":1.2", "/a", "a.b", "C", "(handle 1,)"},
      {":1.2", "/a", "a.b", "C", "(<@mi nothing>,)"},
      {":1.2", "/a", "a.b", "C", "(@a() [],)"},
      {":1.2", "/a", "a.b", "C", "int32 1"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.destination) + " " + each.path + " " + each.interface + " " + each.member + " " +
                 (each.parameters != nullptr ? each.parameters : ""));
    Variant parameters = each.parameters != nullptr ? Parse(each.parameters) : Variant();
    EXPECT_FALSE(MethodCallOf(each.destination, each.path, each.interface, each.member, parameters.get(), false));
  }
}

}  // namespace
}  // namespace linux_backend
}  // namespace selection
