#include "station/history.h"

namespace Station {

bool IsPostgresTarget(const std::string& target)
{
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::unique_ptr<HistoryStore> OpenHistory(const std::string& target)
{
    return IsPostgresTarget(target) ? OpenPostgresHistory(target) : OpenSqliteHistory(target);
}

std::string WithoutPassword(const std::string& target)
{
    if (!IsPostgresTarget(target)) {
        return target;
    }
    // postgresql://user:password@host/db: the user stays, the password goes.
    const size_t scheme = target.find("://") + 3;
    const size_t at = target.find('@', scheme);
    const size_t colon = target.find(':', scheme);
    if (at == std::string::npos || colon == std::string::npos || colon > at) {
        return target;
    }
    return target.substr(0, colon) + target.substr(at);
}

std::string HistoryProblem(const std::string& target, const std::string& what)
{
    return "history " + WithoutPassword(target) + ": " + what;
}

}  // namespace Station
