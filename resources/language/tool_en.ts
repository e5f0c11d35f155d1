<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>BurnPathRemindWndClass</name>
    <message>
        <source>不再提醒，以后直接烧写</source>
        <translation>No longer remind, burn image directly later</translation>
    </message>
    <message>
        <source>修改路径</source>
        <translation>Modify Path</translation>
    </message>
    <message>
        <source>友情提示</source>
        <translation>Friendly tips</translation>
    </message>
    <message>
        <source>确认镜像路径</source>
        <translation>Confirm Image Path</translation>
    </message>
    <message>
        <source>继续烧写</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>请确认镜像路径正确，镜像路径错误会导致烧写完无法进系统，
必须重新进行镜像烧写才能恢复</source>
        <translation>Please confirm image path is correct, otherwise it can not
 enter the system and you must burn again</translation>
    </message>
    <message>
        <source>选择修改路径：则返回主界面重新选择镜像路径，然后点击按钮再次启动镜像烧写。
选择继续烧写：则直接启动镜像烧写</source>
        <translation>Modify path: return and modify image path, then burn again. 
Continue: burn image directly</translation>
    </message>
</context>
<context>
    <name>ComClient</name>
    <message>
        <source>%1失败</source>
        <translation>%1 failed</translation>
    </message>
    <message>
        <source>%1完成</source>
        <translation>%1 finished</translation>
    </message>
    <message>
        <source>正在%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>烧写</source>
        <translation>Burn</translation>
    </message>
    <message>
        <source>设备 %1 USB数据传输错误，请检查USB连线是否稳固</source>
        <translation>dev %1 USB data transmission error, please check the USB connection</translation>
    </message>
    <message>
        <source>设备 %1 启动烧写</source>
        <translation>dev %1 start burning</translation>
    </message>
    <message>
        <source>设备 %1 烧写成功，正在退出UBoot模式</source>
        <translation>dev %1 burn successfully and exits the UBoot mode</translation>
    </message>
    <message>
        <source>设备 %1 请重新进USBBOOT模式</source>
        <translation>dev %1 enter UBOOT mode again</translation>
    </message>
    <message>
        <source>设备 %1 镜像烧写完成,请退出USBBOOT模式</source>
        <translation>dev %1 erase eMMC finished, please exit UBOOT mode</translation>
    </message>
    <message>
        <source>设备 %1-%2 已在USBBOOT模式</source>
        <translation>dev %1-%2 is in UBOOT mode already</translation>
    </message>
    <message>
        <source>请检查%1-COM两端连线是否稳固</source>
        <translation>please check %1-the COM connection</translation>
    </message>
    <message>
        <source>设备 %1 的UBoot无烧写功能，请检查芯片类型，UBoot文件是否正确</source>
        <translation>dev %1: its U-Boot cannot burn (unknown burn command), check the chip type and the boot-loader set</translation>
    </message>
    <message>
        <source>设备 %1 的USB未传完镜像%2，烧写失败</source>
        <translation>dev %1: the console reported the burn done, but %2 was not served whole over USB; the burn failed</translation>
    </message>
    <message>
        <source>设备 %1 未能自动退出UBoot模式，请重新上电</source>
        <translation>dev %1 did not leave the UBoot mode, please power it off and on</translation>
    </message>
</context>
<context>
    <name>ComClientClass</name>
    <message>
        <source> 详细 </source>
        <translation> Detail </translation>
    </message>
    <message>
        <source>Com1</source>
        <translation>Com1</translation>
    </message>
    <message>
        <source>ComClient</source>
        <translation>ComClient</translation>
    </message>
    <message>
        <source>烧写</source>
        <translation>Burn</translation>
    </message>
    <message>
        <source>详细日志</source>
        <translation>Detail log</translation>
    </message>
</context>
<context>
    <name>ConfirmQuitWndClass</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确认退出</source>
        <translation>Confirm Exit</translation>
    </message>
    <message>
        <source>请确认是否在烧写，未烧写完退出会导致无法进系统，
必须重新进行镜像烧写才能恢复！！！
是否退出</source>
        <translation>The device is busy, exit or not</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>ImageBurnLstWndClass</name>
    <message>
        <source>ImageBurnLstWnd</source>
        <translation>ImageBurnLstWnd</translation>
    </message>
</context>
<context>
    <name>ImageBurnWnd</name>
    <message>
        <source>eMMC:镜像文件%1的SHA256SUMS检测不一致，请重新拷贝镜像</source>
        <translation>eMMC:image file %1 does not match SHA256SUMS, please get the image set again</translation>
    </message>
    <message>
        <source>eMMC:SHA256SUMS中的文件%1不存在</source>
        <translation>eMMC:the file %1 listed in SHA256SUMS is missing</translation>
    </message>
    <message>
        <source>eMMC:SHA256SUMS第%1行无效</source>
        <translation>eMMC:line %1 of SHA256SUMS is invalid</translation>
    </message>
    <message>
        <source>eMMC:写入SHA256SUMS失败</source>
        <translation>eMMC:writing SHA256SUMS failed</translation>
    </message>
    <message>
        <source> 烧写中 </source>
        <translation> Burning </translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>UBoot路径无效，未包含%1文件</source>
        <translation>UBoot path is invalid without no %1 file</translation>
    </message>
    <message>
        <source>eMMC: 路径无效,请重新【浏览】路径</source>
        <translation>eMMC: the path is invalid, please change file path</translation>
    </message>
    <message>
        <source>eMMC: 镜像路径%1不存在,请重新浏览</source>
        <translation>eMMC: image path %1 does not exist, please browse again</translation>
    </message>
    <message>
        <source>eMMC:创建镜像目录失败</source>
        <translation>eMMC:create image dir failed</translation>
    </message>
    <message>
        <source>eMMC:拷贝文件%1失败</source>
        <translation>eMMC:Copy file %1 failed</translation>
    </message>
    <message>
        <source>eMMC:正在对镜像文件进行检测，请稍等...</source>
        <translation>eMMC:Checking image file, please wait...</translation>
    </message>
    <message>
        <source>eMMC:镜像文件%1超过900MB，请拆分/压缩处理后再烧写</source>
        <translation>eMMC:image file %1 exceed 900MB, Please process it</translation>
    </message>
    <message>
        <source>eMMC:镜像路径下缺少%1文件</source>
        <translation>eMMC: The %1 file is missing in the file path</translation>
    </message>
    <message>
        <source>可烧写</source>
        <translation>Cound Burn</translation>
    </message>
    <message>
        <source>启动烧写</source>
        <translation>Burn</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>已取消擦除Devinfo，烧写时不会擦除SN,ETH MAC等信息！</source>
        <translation>Erasing Devinfo has been cancelled, and SN, ETH MAC and other information will not be erased when burning!</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>接入设备 %1</source>
        <translation>dev %1 join in</translation>
    </message>
    <message>
        <source>检测完成！eMMC:选择镜像路径%1成功,路径下共有 %2 个镜像文件。</source>
        <translation>The check is finished! eMMC: the file path %1 is ok, there are %2 image files.</translation>
    </message>
    <message>
        <source>烧写信息</source>
        <translation>Burn Info</translation>
    </message>
    <message>
        <source>移除设备 %1</source>
        <translation>dev %1 remove</translation>
    </message>
    <message>
        <source>设备 %1 未完成烧写：已退出</source>
        <translation>Device %1 did not finish burning: quit</translation>
    </message>
    <message>
        <source>要切换芯片类型，请先移除ID列存在的设备(Reset/下电)</source>
        <translation>Change the chip type, please remove the device in ID column(Reset/Power off)</translation>
    </message>
    <message>
        <source>设备信息</source>
        <translation>Device List</translation>
    </message>
    <message>
        <source>请核对检测到的串口数量后，再操作设备进USBBOOT模式</source>
        <translation>Please check the COMs count, and then enter UBoot mode</translation>
    </message>
    <message>
        <source>选中擦除Devinfo，烧写时会擦除SN,ETH MAC等信息！</source>
        <translation>Select erase Devinfo, then erase SN, ETH MAC and other information when burning!</translation>
    </message>
    <message>
        <source>选择VQ7310成功</source>
        <translation>Select VQ7310 successful</translation>
    </message>
    <message>
        <source>选择VQ7330成功</source>
        <translation>Select VQ7330 successful</translation>
    </message>
    <message>
        <source>选择VQ7350成功</source>
        <translation>Select VQ7350 successful</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>Select folder</translation>
    </message>
</context>
<context>
    <name>MainWnd</name>
    <message>
        <source>温馨提示: 英文操作系统请使用英文镜像路径或按使用说明修改区域设置后使用中文路径,否则会升级或烧写失败!!!</source>
        <translation>Tips: English operating system please use the English path or follow the instructions to modify the area setting and use the Chinese path, otherwise it will burn fail!!!</translation>
    </message>
    <message>
        <source>设置文件%1有错误，已移到%2，设置已恢复</source>
        <translation>The settings file %1 has errors; it was moved to %2 and the default settings are used</translation>
    </message>
    <message>
        <source>设置文件%1有错误，无法移动，设置已恢复，不会改写该文件</source>
        <translation>The settings file %1 has errors and could not be moved aside; the default settings are used and the file is not overwritten</translation>
    </message>
    <message>
        <source>USB日志无法写入(%1)，工具继续运行，日志会有缺失</source>
        <translation>The diagnostic log cannot be written (%1): the tool runs on without it, or with an incomplete one</translation>
    </message>
</context>
<context>
    <name>QImageBurnWnd</name>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>  未检测到设备  </source>
        <translation>  No Devices Found  </translation>
    </message>
    <message>
        <source>  浏览  </source>
        <translation>...</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>1.进入UBOOT模式：方法1-按下USBBOOT键-&gt;按下RESET键-&gt;松开RESET键-&gt;松开USBBOOT键
                                     方法2-按下USBBOOT键-&gt;板卡上电-&gt;松开USBBOOT键
2.退出UBOOT模式：方法1-按下RESET键-&gt;松开RESET键；方法2-板卡重新上电
3.第一次使用,标识USB端口方法:连接设备,使设备进入UBOOT模式,工具显示设备后记录绑定ID
4.每轮烧写后会在右侧表格中显示结果，成功设备黑色显示，失败设备红色显示</source>
        <translation>1. Enter UBOOT mode: 
    1-Press USBBOOT-&gt;Press RESET-&gt;Release RESET-&gt;Release USBBOOT
    2-Press USBBOOT-&gt;Power on-&gt;Release USBBOOT
2. Exit UBOOT mode: 1-Press RESET-&gt;Release RESET; 2-Power on
3. First use, Tag USB port: connect the device, enter UBOOT mode and record ID
4. Burned successful device is black and failed device is red on the right table</translation>
    </message>
    <message>
        <source>5.插入所有要升级的设备，进入UBOOT模式，然后启动烧写
6.提示请重新进UBOOT模式设备须在【启动烧写】前完成，否则无法启动该设备的烧写</source>
        <translation>5. Join in all the devices and at UBOOT mode, then start burning
6. If prompt to reenter UBOOT mode, please meet it before buring</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>ImageBurnWnd</source>
        <translation>ImageBurnWnd</translation>
    </message>
    <message>
        <source>MDK UBoot</source>
        <translation>MDK UBoot</translation>
    </message>
    <message>
        <source>VQ7310</source>
        <translation>VQ7310</translation>
    </message>
    <message>
        <source>VQ7330</source>
        <translation>VQ7330</translation>
    </message>
    <message>
        <source>VQ7350</source>
        <translation>VQ7350</translation>
    </message>
    <message>
        <source>↓快速帮助</source>
        <translation>↓Quick Help</translation>
    </message>
    <message>
        <source>↓高级设置</source>
        <translation>↓Advance Setup</translation>
    </message>
    <message>
        <source>启动烧写</source>
        <translation>Burn</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>总共</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>擦除Devinfo</source>
        <translation>Erase Devinfo</translation>
    </message>
    <message>
        <source>擦除eMMC</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>文件列表</source>
        <translation>File list</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>...</translation>
    </message>
    <message>
        <source>烧写信息</source>
        <translation>Burn Info</translation>
    </message>
    <message>
        <source>烧写完自动重启(退出UBoot模式)</source>
        <translation>Auto reset after burn succeeded(exit UBoot mode)</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>Device List</translation>
    </message>
    <message>
        <source>镜像路径：</source>
        <translation>Image path:</translation>
    </message>
</context>
<context>
    <name>QMainWnd</name>
    <message>
        <source>&lt;</source>
        <translation>&lt;</translation>
    </message>
    <message>
        <source>vq73x0_upgrade_tool</source>
        <translation>vq73x0_upgrade_tool</translation>
    </message>
    <message>
        <source>↑清空</source>
        <translation>↑Clear</translation>
    </message>
    <message>
        <source>日志路径：</source>
        <translation>Log path:</translation>
    </message>
    <message>
        <source>跳转</source>
        <translation>Jump</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>已有程序在运行!</source>
        <translation>Program has been running!</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Tips</translation>
    </message>
</context>
<context>
    <name>TitleGui</name>
    <message>
        <source>/TARVO升级烧写工具使用说明.docx</source>
        <translation>/TARVO Upgrade Tool Manual.docx</translation>
    </message>
    <message>
        <source>TarvoUpgradeTool V0.9.1</source>
        <translation>TarvoUpgradeTool V0.9.1</translation>
    </message>
    <message>
        <source>TitleGui</source>
        <translation>TitleGui</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>English</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
</context>
<context>
    <name>UsbBootClientLogWndClass</name>
    <message>
        <source>UsbBootClientLogWnd</source>
        <translation>UsbBootClientLogWnd</translation>
    </message>
</context>
<context>
    <name>RecordStore</name>
    <message>
        <source>记录: 无法写入记录文件%1（%2），稍后重新写入</source>
        <translation>Records: cannot write the records database %1 (%2); the records are kept and written later</translation>
    </message>
    <message>
        <source>记录: 记录文件%1已可以写入</source>
        <translation>Records: the records database %1 is written again</translation>
    </message>
    <message>
        <source>记录: 无法连接PostgreSQL %1（%2），连接后再上传记录</source>
        <translation>Records: cannot reach the records server %1 (%2); the records are kept locally and sent when it is back</translation>
    </message>
    <message>
        <source>记录: 已连接PostgreSQL %1，记录已上传</source>
        <translation>Records: the records server %1 is back, the records were sent</translation>
    </message>
    <message>
        <source>记录: 无法写入记录日志%1</source>
        <translation>Records: cannot write the records spool file %1</translation>
    </message>
    <message>
        <source>记录: records.ini 设置有误（%1）</source>
        <translation>Records: records.ini is not usable (%1)</translation>
    </message>
</context>
<context>
    <name>RecordsWndClass</name>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>日</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>所有</source>
        <translation>All</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>设备路径</source>
        <translation>Device path</translation>
    </message>
    <message>
        <source>镜像SHA256</source>
        <translation>Set fingerprint</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Query</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
</context>
<context>
    <name>RecordsWnd</name>
    <message>
        <source>完成</source>
        <translation>End time</translation>
    </message>
    <message>
        <source>设备路径</source>
        <translation>Device path</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>COM</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>失败类型</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>芯片</source>
        <translation>Chip</translation>
    </message>
    <message>
        <source>镜像SHA256</source>
        <translation>Set fingerprint</translation>
    </message>
    <message>
        <source>镜像路径</source>
        <translation>Image path</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>USB数据</source>
        <translation>USB bytes</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>PC</source>
        <translation>Bench</translation>
    </message>
    <message>
        <source>工具</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>烧写ID</source>
        <translation>Run ID</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>无记录</source>
        <translation>No records yet</translation>
    </message>
    <message>
        <source>显示记录失败：%1</source>
        <translation>Reading the records failed: %1</translation>
    </message>
    <message>
        <source>成功 %1   失败 %2   总共 %3</source>
        <translation>Success %1   Fail %2   Total %3</translation>
    </message>
    <message>
        <source>失败类型：%1</source>
        <translation>Failure reasons: %1</translation>
    </message>
    <message>
        <source>(显示最新 %1 个)</source>
        <translation>(newest %1 shown)</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>已导出到 %1</source>
        <translation>Exported to %1</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
</context>
<context>
    <name>UsbBootClientLogWnd</name>
    <message>
        <source>显示新的输出，以前的输出在该板的日志文件</source>
        <translation>This window shows only the latest output; earlier text is in the board&apos;s log file</translation>
    </message>
    <message>
        <source>显示新的输出，以前的输出在日志文件: %1</source>
        <translation>This window shows only the latest output; earlier text is in the log file: %1</translation>
    </message>
</context>
<context>
    <name>HeadlessRun</name>
    <message>
        <source>无界面烧写：检查镜像，等设备可烧写后一次启动烧写。退出时：0 成功，1 有设备失败，2 用法或设置错误</source>
        <translation>Burn without a window: checks the image set, waits for burnable boards and starts them all at once. Exit status: 0 success, 1 a board failed, 2 usage or set-up error</translation>
    </message>
    <message>
        <source>显示帮助</source>
        <translation>Show this help</translation>
    </message>
    <message>
        <source>无界面运行</source>
        <translation>Run without a window</translation>
    </message>
    <message>
        <source>eMMC镜像文件夹(必须)</source>
        <translation>eMMC image folder (required)</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>folder</translation>
    </message>
    <message>
        <source>芯片类型: VQ7310, VQ7330 或 VQ7350 (不选时用设置文件中的)</source>
        <translation>Chip type: VQ7310, VQ7330 or VQ7350 (default: the one in the settings file)</translation>
    </message>
    <message>
        <source>芯片</source>
        <translation>chip</translation>
    </message>
    <message>
        <source>N个设备可烧写时启动烧写 (1到10)</source>
        <translation>Start the burn as soon as N boards are ready (1 to 10)</translation>
    </message>
    <message>
        <source>超过该s数无新设备可烧写时启动烧写(有--boards时则退出)，不选时%1</source>
        <translation>Seconds: when they pass with no new ready board, the burn starts (with --boards: the run gives up); default %1</translation>
    </message>
    <message>
        <source>烧写完自动重启(退出UBoot模式)</source>
        <translation>Auto reset after burn succeeded (exit UBoot mode)</translation>
    </message>
    <message>
        <source>擦除Devinfo: 写入devinfo分区的镜像 (不选时不改板上的devinfo)</source>
        <translation>Erase Devinfo: write the devinfo partition&apos;s image too (default: keep the board&apos;s devinfo)</translation>
    </message>
    <message>
        <source>输出JSON Lines</source>
        <translation>JSON Lines, also on a terminal</translation>
    </message>
    <message>
        <source>用法: %1</source>
        <translation>Usage: %1</translation>
    </message>
    <message>
        <source>用法说明: --help</source>
        <translation>See --help</translation>
    </message>
    <message>
        <source>无效的输入: %1</source>
        <translation>Unexpected arguments: %1</translation>
    </message>
    <message>
        <source>--%1 不能输入两次</source>
        <translation>--%1 may be given only once</translation>
    </message>
    <message>
        <source>缺少 --images &lt;文件夹&gt;</source>
        <translation>Missing --images &lt;folder&gt;</translation>
    </message>
    <message>
        <source>无效的芯片类型: %1 (VQ7310, VQ7330, VQ7350)</source>
        <translation>Unknown chip type: %1 (VQ7310, VQ7330, VQ7350)</translation>
    </message>
    <message>
        <source>--boards 须是1到10: %1</source>
        <translation>--boards must be a whole number from 1 to 10: %1</translation>
    </message>
    <message>
        <source>--wait-ready 须是0以上、%1以下的s数 (0不可): %2</source>
        <translation>--wait-ready must be seconds above 0 and at most %1: %2</translation>
    </message>
    <message>
        <source>接入</source>
        <translation>Attached</translation>
    </message>
    <message>
        <source>可烧写</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>未进UBoot</source>
        <translation>Not in UBoot</translation>
    </message>
    <message>
        <source>已移除</source>
        <translation>Removed</translation>
    </message>
    <message>
        <source>烧写中</source>
        <translation>Burning</translation>
    </message>
    <message>
        <source>等下一次运行</source>
        <translation>Waits for the next run</translation>
    </message>
    <message>
        <source>成功 %1   失败 %2   总共 %3</source>
        <translation>Success %1   Fail %2   Total %3</translation>
    </message>
    <message>
        <source>已退出，未烧写设备</source>
        <translation>Ended, no board was burned</translation>
    </message>
    <message>
        <source>镜像检查失败，未烧写设备</source>
        <translation>Image check failed, no board was burned</translation>
    </message>
    <message>
        <source>超时无设备可烧写，未烧写设备</source>
        <translation>No board became ready within the wait, no board was burned</translation>
    </message>
    <message>
        <source>超时可烧写的设备%1个(须%2个)，未烧写设备</source>
        <translation>Only %1 board(s) ready within the wait (%2 asked for), no board was burned</translation>
    </message>
    <message>
        <source>检查镜像</source>
        <translation>Checking the image set</translation>
    </message>
    <message>
        <source>等设备可烧写 %1/%2</source>
        <translation>Waiting for ready boards %1/%2</translation>
    </message>
    <message>
        <source>等设备可烧写 %1</source>
        <translation>Waiting for ready boards %1</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
</context>
</TS>
