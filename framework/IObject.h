#pragma once
// Marker base of the framework's object model. It carries no data and no virtual
// operations; interface components, nodes and node attributes derive from it.

namespace zel {

class IObject {
};

} // namespace zel
