#include "util/context.hpp"
#include "util/output.hpp"
#include "util/signals.hpp"

int main() {
    util::Context context;
    util::SignalCapture signals(context);
    util::Print("vopsel: not built yet\n");
    return 0;
}
