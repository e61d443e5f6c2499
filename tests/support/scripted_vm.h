/* The library's reads of the VM attribute record answered from a script, in place of the
   row "CmnVmGetAttributes" of the host-ID component's system-call table.

       ScriptedVm vm;
       vm.answer(CMN_VM_FAMILY_VMWARE, {{0, "VMWARE"}, {0, "DESKTOP"}, {3, NULL}, {0, "u-1"}});
       vm.answer(CMN_VM_FAMILY_VMWARE, {...});      the second read, and every read after it
       vm.fail();                                    a read that fails (status 3, result 1)

   - Each read takes the next answer; once the script runs out, the last answer again. A read
     with no answer scripted fails.
   - An attribute is {status, text}; a null text is no text. Answers are sealed records, so
     they read as the platform's own copies would.
   - flags records the flags of every read, in call order.
   - The destructor puts the real call back. One script at a time in a process. */
#ifndef TESTS_SUPPORT_SCRIPTED_VM_H
#define TESTS_SUPPORT_SCRIPTED_VM_H

#include <stdint.h>

#include <vector>

#include "idlib/hostid/l_hostid.h"
#include "platform/vm/cmn_vm_int.h"

class ScriptedVm {
  public:
    struct Attribute {
        int32_t status;
        const char *text;
    };

    ScriptedVm()
    {
        current_ = this;
        l_hostid_set_system_call("CmnVmGetAttributes", (CmnSysCallFn)&read);
    }
    ~ScriptedVm()
    {
        l_hostid_set_system_call("CmnVmGetAttributes", nullptr);
        for (CmnVmAttr &record : answers_)
            CmnVmAttrFree(&record);
        current_ = nullptr;
    }
    ScriptedVm(const ScriptedVm &) = delete;
    ScriptedVm &operator=(const ScriptedVm &) = delete;

    ScriptedVm &answer(int32_t family, std::vector<Attribute> attributes, int32_t status = 0)
    {
        CmnVmAttr record;
        CmnVmAttrInit(&record);
        record.status = status;
        record.family = family;
        for (size_t i = 0; i < attributes.size() && i < CMN_VM_ATTR_COUNT; i++) {
            CmnVmAttrValue &value = record.attributes[i];
            if (attributes[i].text != nullptr)
                s_vmAttrValueSetText(&value, attributes[i].text, NULL);
            else
                s_vmAttrValueSetStatus(&value, attributes[i].status, NULL);
            value.status = attributes[i].status;
        }
        s_vmAttrSeal(&record, NULL);
        answers_.push_back(record);
        return *this;
    }

    ScriptedVm &fail() { return answer(CMN_VM_FAMILY_NONE, {}, CMN_VM_ATTR_UNSET); }

    std::vector<uint32_t> flags;

  private:
    static int32_t read(CmnVmAttr *record, uint32_t flags, CmnErrSink *)
    {
        ScriptedVm *self = current_;
        size_t index = self->flags.size();
        self->flags.push_back(flags);
        if (self->answers_.empty())
            return 1;
        if (index >= self->answers_.size())
            index = self->answers_.size() - 1;
        CmnVmAttrCopy(record, &self->answers_[index], NULL);
        return record->status != 0 ? 1 : 0;
    }

    static inline ScriptedVm *current_ = nullptr;
    std::vector<CmnVmAttr> answers_;
};

#endif
