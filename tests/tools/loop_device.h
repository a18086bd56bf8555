// A loop device over an image file for as long as the object lives, where the host lets the
// test attach one (as root, with loop devices); otherwise `why` says what stood in the way.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kt_test {

class LoopDevice
{
public:
    explicit LoopDevice(const std::string& image)
    {
        const std::string command = "losetup --find --show '" + image + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            why = "losetup could not be started";
            return;
        }
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        const int status = ::pclose(pipe);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        if (status == 0 && out.rfind("/dev/loop", 0) == 0)
            path = out;
        else
            why = "no loop device could be attached: " + (out.empty() ? std::string("losetup failed") : out);
    }
    ~LoopDevice()
    {
        if (!path.empty())
            std::system(("losetup --detach '" + path + "'").c_str());
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    explicit operator bool() const { return !path.empty(); }

    std::string path; // the device, or empty
    std::string why;
};

} // namespace kt_test
