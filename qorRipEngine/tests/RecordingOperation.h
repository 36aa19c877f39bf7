// RecordingOperation.h (qorRipEngine tests)
// A stand-in for one of the system's own image operations: while it lives, a package searched
// before the system's own holds an operation of the same name that hands its argument vector
// to a recorder, then runs the real operation.

#pragma once

#include "QorPackage.h"

#include <mutex>

class RecordingOperation
{
public:
    using Recorder = void (*)(im_object* argv);

    RecordingOperation(const char* name, Recorder recorder)
    {
        std::lock_guard<std::mutex> lock(_lock());
        _real() = qor_find_function(name);
        _recorder() = recorder;
        if (!_real())
            return;
        function = *_real();
        function.disp = &_dispatch;
        table[0] = &function;
        package = {const_cast<char*>("recording"), 1, table};
        registered = qor_register_package("recording", &package) == &package;
    }
    ~RecordingOperation()
    {
        for (GSList* p = qor_plugin_list; p; p = p->next) {
            auto* plugin = static_cast<qor_plugin*>(p->data);
            if (plugin->pack != &package)
                continue;
            qor_plugin_list = g_slist_remove(qor_plugin_list, plugin);
            vips_free(plugin->name);
            vips_free(plugin);
            break;
        }
    }
    RecordingOperation(const RecordingOperation&) = delete;
    RecordingOperation& operator=(const RecordingOperation&) = delete;

    bool ok() const { return registered; }

private:
    static int _dispatch(im_object* argv)
    {
        {
            std::lock_guard<std::mutex> lock(_lock());
            _recorder()(argv);
        }
        return _real()->disp(argv);
    }
    static std::mutex& _lock()
    {
        static std::mutex lock;
        return lock;
    }
    static im_function*& _real()
    {
        static im_function* real = nullptr;
        return real;
    }
    static Recorder& _recorder()
    {
        static Recorder recorder = nullptr;
        return recorder;
    }

    im_function function{};
    im_function* table[1] = {};
    im_package package{};
    bool registered = false;
};
