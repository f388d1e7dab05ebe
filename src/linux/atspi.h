// AT-SPI's names and values on the accessibility bus, as its D-Bus
// interfaces define them, and the reference to one accessible object.
#ifndef SELECTION_LINUX_ATSPI_H_
#define SELECTION_LINUX_ATSPI_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace selection {
namespace linux_backend {
namespace atspi {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
constexpr const char* kNullPath = "/org/a11y/atspi/null";

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kHypertext = "org.a11y.atspi.Hypertext";
constexpr const char* kHyperlink = "org.a11y.atspi.Hyperlink";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kRegistryInterface = "org.a11y.atspi.Registry";

// Roles (AtspiRole).
constexpr uint32_t kRoleList = 31;
constexpr uint32_t kRoleListItem = 32;
constexpr uint32_t kRolePasswordText = 40;
constexpr uint32_t kRoleTable = 55;
constexpr uint32_t kRoleHeader = 71;
constexpr uint32_t kRoleFooter = 72;
constexpr uint32_t kRoleParagraph = 73;
constexpr uint32_t kRoleApplication = 75;
constexpr uint32_t kRoleDocumentFrame = 82;
constexpr uint32_t kRoleHeading = 83;
constexpr uint32_t kRoleSection = 85;
constexpr uint32_t kRoleForm = 87;
constexpr uint32_t kRoleTableRow = 90;
constexpr uint32_t kRoleDocumentWeb = 95;
constexpr uint32_t kRoleBlockQuote = 105;
constexpr uint32_t kRoleArticle = 109;
constexpr uint32_t kRoleLandmark = 110;

// States (AtspiStateType): bit numbers of a GetState answer's words.
constexpr int kStateActive = 1;
constexpr int kStateEditable = 7;
constexpr int kStateFocused = 12;
constexpr int kStateManagesDescendants = 31;

// Coordinate types (AtspiCoordType).
constexpr uint32_t kCoordScreen = 0;

// Collection's match types and sort order.
constexpr int32_t kMatchAll = 1;
constexpr int32_t kMatchNone = 3;
constexpr uint32_t kSortCanonical = 1;

}  // namespace atspi

// One accessible object: the bus name of its application and its path.
struct Node {
  std::string bus;
  std::string path;

  bool empty() const { return bus.empty() || path.empty(); }
  bool operator==(const Node& other) const { return bus == other.bus && path == other.path; }
  bool operator!=(const Node& other) const { return !(*this == other); }
};

struct NodeHash {
  size_t operator()(const Node& node) const {
    return std::hash<std::string>()(node.bus) ^ (std::hash<std::string>()(node.path) * 31);
  }
};

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_ATSPI_H_
