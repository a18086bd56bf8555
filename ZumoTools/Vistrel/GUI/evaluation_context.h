// The debug engine as the expression evaluator sees it: one context per view, answering with
// the view's registers, memory spaces, pc and variables.
#pragma once

#include "ZumoTools/Vistrel/evaluator/context.h"
#include "ZumoTools/Vistrel/GUI/variables.h"

#include <map>
#include <memory>
#include <string>

class DebugEngineInterface;
class MemorySpaceInfo;
class RegisterInfo;

class EvaluationContext : public ExpressionEvaluator::Context
{
public:
    explicit EvaluationContext(DebugEngineInterface* view) : view(view) {}
    ~EvaluationContext() override;

    ExpressionEvaluator::TargetRegister* FindRegisterByName(const std::string& name, const std::string& group) override;
    ExpressionEvaluator::TargetRegister* FindRegisterInfo(uint32_t number) override;
    size_t GetNumMemorySpaces() override;
    ExpressionEvaluator::TargetMemorySpace* GetMemorySpace(size_t index) override;
    uint64_t GetPC() override; // of the view's frame
    ExpressionEvaluator::DescriptionRef ExpandVariable(uint64_t pc, const std::string& name) override;
    ExpressionEvaluator::DescriptionRef LookupVariable(const std::string& name, uint64_t address,
                                                      uint32_t spaceIndex) override;
    int32_t AddressSize() override;

    // The engine's description of a variable as the evaluator reads it.
    ExpressionEvaluator::DescriptionRef Describe(const VariableRef& variable);
    // The position of a memory space id in the engine's list (0 when none has it).
    uint32_t IndexOfSpaceId(uint32_t spaceId);

private:
    ExpressionEvaluator::TargetRegister* Wrap(RegisterInfo* reg);

    DebugEngineInterface* view;
    std::map<RegisterInfo*, std::unique_ptr<ExpressionEvaluator::TargetRegister>> registers;
    std::map<MemorySpaceInfo*, std::unique_ptr<ExpressionEvaluator::TargetMemorySpace>> spaces;
};
