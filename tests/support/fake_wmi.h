#ifndef TESTS_SUPPORT_FAKE_WMI_H
#define TESTS_SUPPORT_FAKE_WMI_H

/* A stand-in for the WMI query object, for tests of a module that creates and destroys its
   WMI objects through a seam of its own (rows "CmnWmiCreate" and "CmnWmiDestroy"). The
   objects it hands out answer every other call through their table of operations.

       FakeWmi wmi;
       wmi.add("Win32_BIOS", {{"SerialNumber", "VMware-56 4d 12 34"}, {"Manufacturer", "x"}});
       wmi.add("Win32_ComputerSystem", {{"HypervisorPresent", "true"}});
       wmi.install(CmnVmSetCollaborator);

   - A query "SELECT ... FROM <class>" delivers the objects added for that class, in the
     order added; class names compare without regard to case, as in WQL. A class with no
     objects gives an empty result.
   - CmnWmiGetString reads a property's text (a new copy the caller frees); CmnWmiGetBool
     reads "true" or "false"; CmnWmiGetUInt reads a decimal text; a property that was not
     given cannot be read (-1). String arrays cannot be read.
   - failCreate makes creation fail, failQuery(class) makes every query of that class fail;
     both report code 14 to the caller's sink, as the real object does.
   - creates (attempts, failed ones too), destroys, queries and reads ("Class.Property", in
     call order) record what the code under test did; live() is the number of objects
     created and not destroyed.
   - The destructor puts the real calls back. One fake at a time in a process. */

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/wmi/cmn_wmi_int.h"

class FakeWmi {
  public:
    typedef std::map<std::string, std::string> Object;
    typedef int32_t (*Setter)(const char *name, CmnSysCallFn fn);

    FakeWmi() { current_ = this; }
    ~FakeWmi()
    {
        uninstall();
        current_ = nullptr;
    }
    FakeWmi(const FakeWmi &) = delete;
    FakeWmi &operator=(const FakeWmi &) = delete;

    FakeWmi &add(const std::string &className,
                 std::initializer_list<std::pair<const std::string, std::string>> properties)
    {
        classes_[lower(className)].push_back(Object(properties));
        return *this;
    }

    void failQuery(const std::string &className) { failing_.insert(lower(className)); }

    void install(Setter setter)
    {
        uninstall();
        setter_ = setter;
        setter_("CmnWmiCreate", (CmnSysCallFn)&create);
        setter_("CmnWmiDestroy", (CmnSysCallFn)&destroy);
    }

    void uninstall()
    {
        if (setter_ == nullptr)
            return;
        setter_("CmnWmiCreate", nullptr);
        setter_("CmnWmiDestroy", nullptr);
        setter_ = nullptr;
    }

    int live() const { return (int)handles_.size(); }

    bool failCreate = false;
    int creates = 0;
    int destroys = 0;
    std::vector<std::string> queries;
    std::vector<std::string> reads;

  private:
    struct Handle {
        CmnWmi wmi;
        CmnWmiState state;
        std::string className;
        size_t next;
    };

    static std::string lower(std::string text)
    {
        for (char &c : text)
            c = (char)tolower((unsigned char)c);
        return text;
    }

    static Handle *handle(CmnWmi *wmi)
    {
        auto found = current_->handles_.find(wmi);
        return found != current_->handles_.end() ? found->second.get() : nullptr;
    }

    /* The current object's property, or null when the object or the property is missing. */
    static const std::string *property(CmnWmi *wmi, const char *name)
    {
        Handle *h = handle(wmi);
        if (h == nullptr || name == nullptr || h->next == 0)
            return nullptr;
        current_->reads.push_back(h->className + "." + name);
        const std::vector<Object> &objects = current_->classes_[lower(h->className)];
        if (h->next > objects.size())
            return nullptr;
        auto found = objects[h->next - 1].find(name);
        return found != objects[h->next - 1].end() ? &found->second : nullptr;
    }

    static CmnWmi *create(CmnErrSink *sink)
    {
        current_->creates++;
        if (current_->failCreate) {
            CMN_REPORT(sink, CMN_ERR_COM, E_FAIL);
            return nullptr;
        }
        std::unique_ptr<Handle> h(new Handle());
        h->wmi.state = &h->state;
        h->state.execQuery = execQuery;
        h->state.next = next;
        h->state.reset = reset;
        h->state.getString = getString;
        h->state.getUInt = getUInt;
        h->state.getBool = getBool;
        h->state.getStringArray = getStringArray;
        CmnWmi *wmi = &h->wmi;
        current_->handles_[wmi] = std::move(h);
        return wmi;
    }

    static void destroy(CmnWmi *wmi)
    {
        if (wmi == nullptr)
            return;
        current_->destroys++;
        current_->handles_.erase(wmi);
    }

    static int32_t execQuery(CmnWmi *wmi, const char *query, CmnErrSink *sink)
    {
        Handle *h = handle(wmi);
        if (h == nullptr || query == nullptr)
            return -1;
        current_->queries.push_back(query);
        std::string text = query;
        size_t from = lower(text).find(" from ");
        std::string className = from == std::string::npos ? "" : text.substr(from + 6);
        className = className.substr(0, className.find(' '));
        if (current_->failing_.count(lower(className)) != 0) {
            CMN_REPORT(sink, CMN_ERR_COM, E_FAIL);
            return -1;
        }
        h->className = className;
        h->next = 0;
        return 0;
    }

    static int32_t next(CmnWmi *wmi, CmnErrSink *)
    {
        Handle *h = handle(wmi);
        if (h == nullptr || h->next >= current_->classes_[lower(h->className)].size())
            return 0;
        h->next++;
        return 1;
    }

    static int32_t reset(CmnWmi *wmi)
    {
        Handle *h = handle(wmi);
        if (h == nullptr)
            return -1;
        h->next = 0;
        return 0;
    }

    static int32_t getString(CmnWmi *wmi, const char *name, char **out)
    {
        const std::string *value = property(wmi, name);
        if (value == nullptr || out == nullptr)
            return -1;
        *out = strdup(value->c_str());
        return *out != nullptr ? 0 : -1;
    }

    static int32_t getUInt(CmnWmi *wmi, const char *name, uint32_t *out)
    {
        if (out != nullptr)
            *out = 0xFFFFFFFFu;
        const std::string *value = property(wmi, name);
        if (value == nullptr || out == nullptr || value->empty())
            return -1;
        char *end = nullptr;
        unsigned long number = strtoul(value->c_str(), &end, 10);
        if (*end != '\0')
            return -1;
        *out = (uint32_t)number;
        return 0;
    }

    static int32_t getBool(CmnWmi *wmi, const char *name, int32_t *out)
    {
        if (out != nullptr)
            *out = 0;
        const std::string *value = property(wmi, name);
        if (value == nullptr || out == nullptr || (*value != "true" && *value != "false"))
            return -1;
        *out = *value == "true" ? -1 : 0;
        return 0;
    }

    static int32_t getStringArray(CmnWmi *, const char *, char ***) { return -1; }

    static inline FakeWmi *current_ = nullptr;

    std::map<std::string, std::vector<Object>> classes_;
    std::set<std::string> failing_;
    std::map<CmnWmi *, std::unique_ptr<Handle>> handles_;
    Setter setter_ = nullptr;
};

#endif
