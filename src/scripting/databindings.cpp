// The dataset commands of the vocabulary. Their C++ side is not in
// CommandInterface yet, so each is registered as a command that reports
// itself unavailable; as each one lands in the interface its binding
// replaces the line below (with its parameter names and defaults, like the
// bindings in commandbindings.cpp).
#include "scripting/commandbindings_p.h"

namespace scripting {

void registerDataCommands(CommandNamespace& ns, const InterfaceRef& iface) {
    (void)iface;
    for (const char* name : {"GetData", "SetData", "SetData2D", "SetData2DExpression",
                             "SetData2DExpressionXYZ", "SetData2DXYFunc", "SetDataDateTime",
                             "SetDataExpression", "SetDataND", "SetDataRange", "SetDataText"})
        ns.addUnavailable(name);
}

} // namespace scripting
