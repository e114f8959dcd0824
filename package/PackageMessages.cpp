/*
 * Puts one shared opening before each reason; UpdateFailedText appends the reason unconverted, so
 * it must already be in code page 936.
 */
#include "package/PackageMessages.h"

#include "platform/CodePage936.h"

namespace orv {

std::string UpdateFailedText(const std::string& reason) {
    return Gbk("非常抱歉，更新失败，") + reason;
}

std::string PackageDamagedText() {
    return UpdateFailedText(Gbk("补丁文件已损坏，请重新下载。"));
}

std::string PackageEmptyText() {
    return UpdateFailedText(Gbk("补丁文件已损坏，请重新下载！"));
}

}  // namespace orv
