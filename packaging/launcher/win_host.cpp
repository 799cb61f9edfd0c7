#include "win_host.h"

#include "win_common.h"

namespace kestrune::launcher::win {

HostFacts host_facts()
{
    HostFacts facts;
    // The true version: GetVersionEx answers what the manifest declares.
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const auto rtlGetVersion = lookup<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion"); rtlGetVersion && rtlGetVersion(&version) == 0)
        facts.major = version.dwMajorVersion, facts.minor = version.dwMinorVersion, facts.build = version.dwBuildNumber;

    // The machine itself, as a process also under emulation on ARM64 learns it: IsWow64Process2
    // (Windows 10 1511 on), else GetNativeSystemInfo.
    using IsWow64Process2Fn = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
    USHORT process = 0, native = 0;
    if (const auto isWow64Process2 = lookup<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2");
        isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) {
        facts.nativeMachine = native;
    } else {
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
        facts.nativeMachine = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? MACHINE_AMD64
                              : info.wProcessorArchitecture == 12 /* ARM64 */           ? MACHINE_ARM64
                              : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM ? MACHINE_ARMNT
                                                                                         : MACHINE_I386;
    }
    if (facts.nativeMachine == MACHINE_AMD64) {
        facts.runsAmd64 = true;
    } else if (facts.nativeMachine == MACHINE_ARM64) {
        // x64 programs run on ARM64 where Windows says so (Windows 11 on); before, they do not.
        using GetMachineTypeAttributesFn = HRESULT(WINAPI *)(USHORT, int *);
        int attributes = 0;
        if (const auto getAttributes = lookup<GetMachineTypeAttributesFn>(L"kernel32.dll", "GetMachineTypeAttributes");
            getAttributes && SUCCEEDED(getAttributes(MACHINE_AMD64, &attributes)))
            facts.runsAmd64 = (attributes & 1) != 0; // UserEnabled
    }
    return facts;
}

bool host_runs_program()
{
    const HostAnswer answer = host_answer(host_facts());
    if (!answer.runs)
        tell(answer.message, answer.message);
    return answer.runs;
}

} // namespace kestrune::launcher::win
