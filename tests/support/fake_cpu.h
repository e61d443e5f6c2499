#ifndef TESTS_SUPPORT_FAKE_CPU_H
#define TESTS_SUPPORT_FAKE_CPU_H

/* A processor for tests of the VM probes: CPUID answers from a table of leaves and the
   VMware I/O port from a set answer, in place of the rows "__cpuidex" and "s_vmwarePortIn"
   of the VM module's system-call table.

       FakeCpu cpu;                                          CPUID supported, no hypervisor
       cpu.hypervisorBit(true);                              leaf 1 ECX bit 31
       cpu.signature(0x40000000, "Microsoft Hv", 0x4000000B);
       cpu.vmwarePort(4);                                    the port answers, product type 4
       cpu.install(CmnVmSetSystemCall);

   - A leaf not in the table answers four zeros; leaf 0 starts with EAX 0xD (the highest
     standard leaf) so that CPUID counts as implemented; leaf(0, {0, 0, 0, 0}) takes it away.
   - signature(leaf, text, eax) puts the text's bytes into EBX, ECX and EDX (little-endian,
     zero-padded to twelve bytes) and eax into EAX.
   - Without vmwarePort the port is absent: the block comes back with EBX and ECX 0, as the
     fault guard leaves it outside a VMware guest; vmwarePortSilent() gives it back untouched,
     as an IN that does nothing would.
   - leaves, subLeaves and portCalls record every CPUID leaf asked for, its sub-leaf, and
     every port block as it arrived.
   - The destructor puts the real calls back. One fake at a time in a process. */

#include <stdint.h>
#include <string.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/vm/cmn_vm_int.h"

class FakeCpu {
  public:
    typedef std::array<uint32_t, 4> Registers; /* eax, ebx, ecx, edx */
    typedef int32_t (*Setter)(const char *name, CmnSysCallFn fn);

    static constexpr uint32_t HIGHEST_STANDARD_LEAF = 0xD;
    static constexpr uint32_t HYPERVISOR_BIT = 0x80000000u;
    static constexpr uint32_t VMWARE_MAGIC = 0x564D5868;

    FakeCpu()
    {
        current_ = this;
        leaf(0, {HIGHEST_STANDARD_LEAF, 0, 0, 0});
    }
    ~FakeCpu()
    {
        uninstall();
        current_ = nullptr;
    }
    FakeCpu(const FakeCpu &) = delete;
    FakeCpu &operator=(const FakeCpu &) = delete;

    FakeCpu &leaf(uint32_t number, Registers registers)
    {
        leaves_[number] = registers;
        return *this;
    }

    FakeCpu &signature(uint32_t number, const std::string &text, uint32_t eax)
    {
        uint8_t bytes[12] = {0};
        memcpy(bytes, text.data(), text.size() < 12 ? text.size() : 12);
        Registers r = {eax, 0, 0, 0};
        for (int w = 0; w < 3; w++)
            for (int b = 0; b < 4; b++)
                r[1 + w] |= (uint32_t)bytes[w * 4 + b] << (8 * b);
        return leaf(number, r);
    }

    FakeCpu &hypervisorBit(bool set)
    {
        Registers r = leaves_.count(1) ? leaves_[1] : Registers{0, 0, 0, 0};
        r[2] = set ? (r[2] | HYPERVISOR_BIT) : (r[2] & ~HYPERVISOR_BIT);
        return leaf(1, r);
    }

    FakeCpu &vmwarePort(uint32_t productType)
    {
        port_ = PORT_ANSWERS;
        productType_ = productType;
        return *this;
    }

    FakeCpu &vmwarePortSilent()
    {
        port_ = PORT_SILENT;
        return *this;
    }

    void install(Setter setter)
    {
        uninstall();
        setter_ = setter;
        setter_("__cpuidex", (CmnSysCallFn)&cpuidex);
        setter_("s_vmwarePortIn", (CmnSysCallFn)&portIn);
    }

    void uninstall()
    {
        if (setter_ == nullptr)
            return;
        setter_("__cpuidex", nullptr);
        setter_("s_vmwarePortIn", nullptr);
        setter_ = nullptr;
    }

    std::vector<uint32_t> leaves;
    std::vector<uint32_t> subLeaves;
    std::vector<VmRegisterBlock> portCalls;

  private:
    static void cpuidex(int info[4], int number, int subLeaf)
    {
        current_->leaves.push_back((uint32_t)number);
        current_->subLeaves.push_back((uint32_t)subLeaf);
        auto found = current_->leaves_.find((uint32_t)number);
        Registers r = found != current_->leaves_.end() ? found->second : Registers{0, 0, 0, 0};
        for (int i = 0; i < 4; i++)
            info[i] = (int)r[i];
    }

    static void portIn(VmRegisterBlock *block)
    {
        current_->portCalls.push_back(*block);
        switch (current_->port_) {
        case PORT_ABSENT:
            block->ebx = 0;
            block->ecx = 0;
            break;
        case PORT_SILENT: break;
        case PORT_ANSWERS:
            block->ebx = VMWARE_MAGIC;
            block->ecx = current_->productType_;
            break;
        }
    }

    enum PortMode { PORT_ABSENT, PORT_SILENT, PORT_ANSWERS };

    static inline FakeCpu *current_ = nullptr;

    std::map<uint32_t, Registers> leaves_;
    PortMode port_ = PORT_ABSENT;
    uint32_t productType_ = 0;
    Setter setter_ = nullptr;
};

/* The twelve signature characters of a CPUID leaf as the VM module's row reads them: the
   real processor's in tests of this machine, where no fake is installed. */
inline std::string cpuidSignatureAt(uint32_t leaf)
{
    uint32_t words[3] = {0, 0, 0};
    s_vmCpuidLeaf(leaf, NULL, &words[0], &words[1], &words[2]);
    char text[VM_SIGNATURE_SIZE] = "";
    memcpy(text, words, sizeof words);
    return text;
}

#endif
