#pragma once

// The outcome of one command step: either its value or the failure that
// stopped it. CommandStatus is the outcome of a step that yields no value.

#include "commandfailure.h"

#include <optional>
#include <utility>
#include <variant>

namespace Protocol {

template<typename T>
class CommandResult
{
public:
    CommandResult(T value)
        : result(std::move(value))
    { }
    CommandResult(CommandFailure failure)
        : problem(std::move(failure))
    { }

    bool ok() const { return !problem.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only for ok() results.
    const T &value() const { return *result; }
    // Only for failed results.
    const CommandFailure &failure() const { return *problem; }
    // The failure's text; empty for ok() results.
    QString message() const { return problem ? problem->message() : QString(); }

private:
    std::optional<T> result;
    std::optional<CommandFailure> problem;
};

using CommandStatus = CommandResult<std::monostate>;

inline CommandStatus commandSucceeded()
{
    return CommandStatus(std::monostate());
}

} // namespace Protocol
