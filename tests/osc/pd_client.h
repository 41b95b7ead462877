// A Pd patch that speaks OSC to a server: [oscformat] makes each message,
// [netsend -u -b] sends it, and what comes back to netsend's socket goes out
// through [oscparse] to [print reply]. Pd quits by itself at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace osc_test {

struct pd_send {
    int after_ms;          // from the patch's load
    std::string address;   // oscformat's arguments: "edor edor" for /edor/edor
    std::string messages;  // the message box: "list bang", "list transp 1.5 \\, list bang"
};

inline std::string pd_client_patch(std::string_view port, const std::vector<pd_send>& sends, int quit_after_ms) {
    std::string p = "#N canvas 0 0 600 400 10;\n"
                    "#X obj 10 10 loadbang;\n"                                          // 0
                    "#X msg 10 40 connect 127.0.0.1 " + std::string(port) + ";\n"      // 1
                    "#X obj 10 200 netsend -u -b;\n"                                    // 2
                    "#X obj 200 300 list prepend send;\n"                               // 3
                    "#X obj 200 330 list trim;\n"                                       // 4
                    "#X obj 10 230 oscparse;\n"                                         // 5
                    "#X obj 10 260 list trim;\n"                                        // 6
                    "#X obj 10 290 print reply;\n"                                      // 7
                    "#X obj 500 10 delay " + std::to_string(quit_after_ms) + ";\n"      // 8
                    "#X msg 500 40 \\; pd quit;\n";                                     // 9
    std::string wires = "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n#X connect 3 0 4 0;\n#X connect 4 0 2 0;\n"
                        "#X connect 2 1 5 0;\n#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n"
                        "#X connect 0 0 8 0;\n#X connect 8 0 9 0;\n";
    int next = 10;
    for (const pd_send& s : sends) {
        const std::string x = std::to_string(10 + 100 * (next - 10) / 3);
        p += "#X obj " + x + " 100 delay " + std::to_string(s.after_ms) + ";\n";
        p += "#X msg " + x + " 130 " + s.messages + ";\n";
        p += "#X obj " + x + " 160 oscformat " + s.address + ";\n";
        const std::string d = std::to_string(next), m = std::to_string(next + 1), f = std::to_string(next + 2);
        wires += "#X connect 0 0 " + d + " 0;\n#X connect " + d + " 0 " + m + " 0;\n#X connect " + m + " 0 " + f +
                 " 0;\n#X connect " + f + " 0 3 0;\n";
        next += 3;
    }
    return p + wires;
}

}  // namespace osc_test
