<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>BurnPathRemindWndClass</name>
    <message>
        <source>不再提醒，以后直接烧写</source>
        <translation>不再提醒，以后直接烧写</translation>
    </message>
    <message>
        <source>修改路径</source>
        <translation>修改路径</translation>
    </message>
    <message>
        <source>友情提示</source>
        <translation>友情提示</translation>
    </message>
    <message>
        <source>确认镜像路径</source>
        <translation>确认镜像路径</translation>
    </message>
    <message>
        <source>继续烧写</source>
        <translation>继续烧写</translation>
    </message>
    <message>
        <source>请确认镜像路径正确，镜像路径错误会导致烧写完无法进系统，
必须重新进行镜像烧写才能恢复</source>
        <translation>请确认镜像路径正确，镜像路径错误会导致烧写完无法进系统，
必须重新进行镜像烧写才能恢复</translation>
    </message>
    <message>
        <source>选择修改路径：则返回主界面重新选择镜像路径，然后点击按钮再次启动镜像烧写。
选择继续烧写：则直接启动镜像烧写</source>
        <translation>选择修改路径：则返回主界面重新选择镜像路径，然后点击按钮再次启动镜像烧写。
选择继续烧写：则直接启动镜像烧写</translation>
    </message>
</context>
<context>
    <name>ComClient</name>
    <message>
        <source>%1失败</source>
        <translation>%1失败</translation>
    </message>
    <message>
        <source>%1完成</source>
        <translation>%1完成</translation>
    </message>
    <message>
        <source>正在%1</source>
        <translation>正在%1</translation>
    </message>
    <message>
        <source>烧写</source>
        <translation>烧写</translation>
    </message>
    <message>
        <source>设备 %1 USB数据传输错误，请检查USB连线是否稳固</source>
        <translation>设备 %1 USB数据传输错误，请检查USB连线是否稳固</translation>
    </message>
    <message>
        <source>设备 %1 启动烧写</source>
        <translation>设备 %1 启动烧写</translation>
    </message>
    <message>
        <source>设备 %1 烧写成功，正在退出UBoot模式</source>
        <translation>设备 %1 烧写成功，正在退出UBoot模式</translation>
    </message>
    <message>
        <source>设备 %1 请重新进USBBOOT模式</source>
        <translation>设备 %1 请重新进USBBOOT模式</translation>
    </message>
    <message>
        <source>设备 %1 镜像烧写完成,请退出USBBOOT模式</source>
        <translation>设备 %1 镜像烧写完成,请退出USBBOOT模式</translation>
    </message>
    <message>
        <source>设备 %1-%2 已在USBBOOT模式</source>
        <translation>设备 %1-%2 已在USBBOOT模式</translation>
    </message>
    <message>
        <source>请检查%1-COM两端连线是否稳固</source>
        <translation>请检查%1-COM两端连线是否稳固</translation>
    </message>
    <message>
        <source>设备 %1 的UBoot无烧写功能，请检查芯片类型，UBoot文件是否正确</source>
        <translation>设备 %1 的UBoot无烧写功能，请检查芯片类型，UBoot文件是否正确</translation>
    </message>
    <message>
        <source>设备 %1 的USB未传完镜像%2，烧写失败</source>
        <translation>设备 %1 的USB未传完镜像%2，烧写失败</translation>
    </message>
    <message>
        <source>设备 %1 未能自动退出UBoot模式，请重新上电</source>
        <translation>设备 %1 未能自动退出UBoot模式，请重新上电</translation>
    </message>
</context>
<context>
    <name>ComClientClass</name>
    <message>
        <source> 详细 </source>
        <translation> 详细 </translation>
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
        <translation>烧写</translation>
    </message>
    <message>
        <source>详细日志</source>
        <translation>详细日志</translation>
    </message>
</context>
<context>
    <name>ConfirmQuitWndClass</name>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>确认退出</source>
        <translation>确认退出</translation>
    </message>
    <message>
        <source>请确认是否在烧写，未烧写完退出会导致无法进系统，
必须重新进行镜像烧写才能恢复！！！
是否退出</source>
        <translation>请确认是否在烧写，未烧写完退出会导致无法进系统，
必须重新进行镜像烧写才能恢复！！！
是否退出</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>退出</translation>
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
        <translation>eMMC:镜像文件%1的SHA256SUMS检测不一致，请重新拷贝镜像</translation>
    </message>
    <message>
        <source>eMMC:SHA256SUMS中的文件%1不存在</source>
        <translation>eMMC:SHA256SUMS中的文件%1不存在</translation>
    </message>
    <message>
        <source>eMMC:SHA256SUMS第%1行无效</source>
        <translation>eMMC:SHA256SUMS第%1行无效</translation>
    </message>
    <message>
        <source>eMMC:写入SHA256SUMS失败</source>
        <translation>eMMC:写入SHA256SUMS失败</translation>
    </message>
    <message>
        <source> 烧写中 </source>
        <translation> 烧写中 </translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>UBoot路径无效，未包含%1文件</source>
        <translation>UBoot路径无效，未包含%1文件</translation>
    </message>
    <message>
        <source>eMMC: 路径无效,请重新【浏览】路径</source>
        <translation>eMMC: 路径无效,请重新【浏览】路径</translation>
    </message>
    <message>
        <source>eMMC: 镜像路径%1不存在,请重新浏览</source>
        <translation>eMMC: 镜像路径%1不存在,请重新浏览</translation>
    </message>
    <message>
        <source>eMMC:创建镜像目录失败</source>
        <translation>eMMC:创建镜像目录失败</translation>
    </message>
    <message>
        <source>eMMC:拷贝文件%1失败</source>
        <translation>eMMC:拷贝文件%1失败</translation>
    </message>
    <message>
        <source>eMMC:正在对镜像文件进行检测，请稍等...</source>
        <translation>eMMC:正在对镜像文件进行检测，请稍等...</translation>
    </message>
    <message>
        <source>eMMC:镜像文件%1超过900MB，请拆分/压缩处理后再烧写</source>
        <translation>eMMC:镜像文件%1超过900MB，请拆分/压缩处理后再烧写</translation>
    </message>
    <message>
        <source>eMMC:镜像路径下缺少%1文件</source>
        <translation>eMMC:镜像路径下缺少%1文件</translation>
    </message>
    <message>
        <source>可烧写</source>
        <translation>可烧写</translation>
    </message>
    <message>
        <source>启动烧写</source>
        <translation>启动烧写</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>已取消擦除Devinfo，烧写时不会擦除SN,ETH MAC等信息！</source>
        <translation>已取消擦除Devinfo，烧写时不会擦除SN,ETH MAC等信息！</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>接入设备 %1</source>
        <translation>接入设备 %1</translation>
    </message>
    <message>
        <source>检测完成！eMMC:选择镜像路径%1成功,路径下共有 %2 个镜像文件。</source>
        <translation>检测完成！eMMC:选择镜像路径%1成功,路径下共有 %2 个镜像文件。</translation>
    </message>
    <message>
        <source>烧写信息</source>
        <translation>烧写信息</translation>
    </message>
    <message>
        <source>移除设备 %1</source>
        <translation>移除设备 %1</translation>
    </message>
    <message>
        <source>设备 %1 未完成烧写：已退出</source>
        <translation>设备 %1 未完成烧写：已退出</translation>
    </message>
    <message>
        <source>要切换芯片类型，请先移除ID列存在的设备(Reset/下电)</source>
        <translation>要切换芯片类型，请先移除ID列存在的设备(Reset/下电)</translation>
    </message>
    <message>
        <source>设备信息</source>
        <translation>设备信息</translation>
    </message>
    <message>
        <source>请核对检测到的串口数量后，再操作设备进USBBOOT模式</source>
        <translation>请核对检测到的串口数量后，再操作设备进USBBOOT模式</translation>
    </message>
    <message>
        <source>选中擦除Devinfo，烧写时会擦除SN,ETH MAC等信息！</source>
        <translation>选中擦除Devinfo，烧写时会擦除SN,ETH MAC等信息！</translation>
    </message>
    <message>
        <source>选择VQ7310成功</source>
        <translation>选择VQ7310成功</translation>
    </message>
    <message>
        <source>选择VQ7330成功</source>
        <translation>选择VQ7330成功</translation>
    </message>
    <message>
        <source>选择VQ7350成功</source>
        <translation>选择VQ7350成功</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>选择文件夹</translation>
    </message>
</context>
<context>
    <name>MainWnd</name>
    <message>
        <source>温馨提示: 英文操作系统请使用英文镜像路径或按使用说明修改区域设置后使用中文路径,否则会升级或烧写失败!!!</source>
        <translation>温馨提示: 英文操作系统请使用英文镜像路径或按使用说明修改区域设置后使用中文路径,否则会升级或烧写失败!!!</translation>
    </message>
    <message>
        <source>设置文件%1有错误，已移到%2，设置已恢复</source>
        <translation>设置文件%1有错误，已移到%2，设置已恢复</translation>
    </message>
    <message>
        <source>设置文件%1有错误，无法移动，设置已恢复，不会改写该文件</source>
        <translation>设置文件%1有错误，无法移动，设置已恢复，不会改写该文件</translation>
    </message>
    <message>
        <source>USB日志无法写入(%1)，工具继续运行，日志会有缺失</source>
        <translation>USB日志无法写入(%1)，工具继续运行，日志会有缺失</translation>
    </message>
</context>
<context>
    <name>QImageBurnWnd</name>
    <message>
        <source>记录</source>
        <translation>记录</translation>
    </message>
    <message>
        <source>  未检测到设备  </source>
        <translation>  未检测到设备  </translation>
    </message>
    <message>
        <source>  浏览  </source>
        <translation>  浏览  </translation>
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
        <translation>1.进入UBOOT模式：方法1-按下USBBOOT键-&gt;按下RESET键-&gt;松开RESET键-&gt;松开USBBOOT键
                                     方法2-按下USBBOOT键-&gt;板卡上电-&gt;松开USBBOOT键
2.退出UBOOT模式：方法1-按下RESET键-&gt;松开RESET键；方法2-板卡重新上电
3.第一次使用,标识USB端口方法:连接设备,使设备进入UBOOT模式,工具显示设备后记录绑定ID
4.每轮烧写后会在右侧表格中显示结果，成功设备黑色显示，失败设备红色显示</translation>
    </message>
    <message>
        <source>5.插入所有要升级的设备，进入UBOOT模式，然后启动烧写
6.提示请重新进UBOOT模式设备须在【启动烧写】前完成，否则无法启动该设备的烧写</source>
        <translation>5.插入所有要升级的设备，进入UBOOT模式，然后启动烧写
6.提示请重新进UBOOT模式设备须在【启动烧写】前完成，否则无法启动该设备的烧写</translation>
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
        <translation>↓快速帮助</translation>
    </message>
    <message>
        <source>↓高级设置</source>
        <translation>↓高级设置</translation>
    </message>
    <message>
        <source>启动烧写</source>
        <translation>启动烧写</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>总共</source>
        <translation>总共</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>擦除Devinfo</source>
        <translation>擦除Devinfo</translation>
    </message>
    <message>
        <source>擦除eMMC</source>
        <translation>擦除eMMC</translation>
    </message>
    <message>
        <source>文件列表</source>
        <translation>文件列表</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>烧写信息</source>
        <translation>烧写信息</translation>
    </message>
    <message>
        <source>烧写完自动重启(退出UBoot模式)</source>
        <translation>烧写完自动重启(退出UBoot模式)</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>设备列表</translation>
    </message>
    <message>
        <source>镜像路径：</source>
        <translation>镜像路径：</translation>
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
        <translation>↑清空</translation>
    </message>
    <message>
        <source>日志路径：</source>
        <translation>日志路径：</translation>
    </message>
    <message>
        <source>跳转</source>
        <translation>跳转</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>已有程序在运行!</source>
        <translation>已有程序在运行!</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>TitleGui</name>
    <message>
        <source>/TARVO升级烧写工具使用说明.docx</source>
        <translation>/TARVO升级烧写工具使用说明.docx</translation>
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
        <translation>中文</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>帮助</translation>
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
        <translation>记录: 无法写入记录文件%1（%2），稍后重新写入</translation>
    </message>
    <message>
        <source>记录: 记录文件%1已可以写入</source>
        <translation>记录: 记录文件%1已可以写入</translation>
    </message>
    <message>
        <source>记录: 无法连接PostgreSQL %1（%2），连接后再上传记录</source>
        <translation>记录: 无法连接PostgreSQL %1（%2），连接后再上传记录</translation>
    </message>
    <message>
        <source>记录: 已连接PostgreSQL %1，记录已上传</source>
        <translation>记录: 已连接PostgreSQL %1，记录已上传</translation>
    </message>
    <message>
        <source>记录: 无法写入记录日志%1</source>
        <translation>记录: 无法写入记录日志%1</translation>
    </message>
    <message>
        <source>记录: records.ini 设置有误（%1）</source>
        <translation>记录: records.ini 设置有误（%1）</translation>
    </message>
</context>
<context>
    <name>RecordsWndClass</name>
    <message>
        <source>记录</source>
        <translation>记录</translation>
    </message>
    <message>
        <source>日</source>
        <translation>日</translation>
    </message>
    <message>
        <source>到</source>
        <translation>到</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>所有</source>
        <translation>所有</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>设备路径</source>
        <translation>设备路径</translation>
    </message>
    <message>
        <source>镜像SHA256</source>
        <translation>镜像SHA256</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>导出CSV</translation>
    </message>
</context>
<context>
    <name>RecordsWnd</name>
    <message>
        <source>完成</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>设备路径</source>
        <translation>设备路径</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>失败类型</source>
        <translation>失败类型</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>芯片</source>
        <translation>芯片</translation>
    </message>
    <message>
        <source>镜像SHA256</source>
        <translation>镜像SHA256</translation>
    </message>
    <message>
        <source>镜像路径</source>
        <translation>镜像路径</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>启动</translation>
    </message>
    <message>
        <source>USB数据</source>
        <translation>USB数据</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>操作</translation>
    </message>
    <message>
        <source>PC</source>
        <translation>PC</translation>
    </message>
    <message>
        <source>工具</source>
        <translation>工具</translation>
    </message>
    <message>
        <source>烧写ID</source>
        <translation>烧写ID</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>无记录</source>
        <translation>无记录</translation>
    </message>
    <message>
        <source>显示记录失败：%1</source>
        <translation>显示记录失败：%1</translation>
    </message>
    <message>
        <source>成功 %1   失败 %2   总共 %3</source>
        <translation>成功 %1   失败 %2   总共 %3</translation>
    </message>
    <message>
        <source>失败类型：%1</source>
        <translation>失败类型：%1</translation>
    </message>
    <message>
        <source>(显示最新 %1 个)</source>
        <translation>(显示最新 %1 个)</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>导出CSV</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV 文件 (*.csv)</translation>
    </message>
    <message>
        <source>已导出到 %1</source>
        <translation>已导出到 %1</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>导出失败：%1</translation>
    </message>
</context>
<context>
    <name>UsbBootClientLogWnd</name>
    <message>
        <source>显示新的输出，以前的输出在该板的日志文件</source>
        <translation>显示新的输出，以前的输出在该板的日志文件</translation>
    </message>
    <message>
        <source>显示新的输出，以前的输出在日志文件: %1</source>
        <translation>显示新的输出，以前的输出在日志文件: %1</translation>
    </message>
</context>
<context>
    <name>HeadlessRun</name>
    <message>
        <source>无界面烧写：检查镜像，等设备可烧写后一次启动烧写。退出时：0 成功，1 有设备失败，2 用法或设置错误</source>
        <translation>无界面烧写：检查镜像，等设备可烧写后一次启动烧写。退出时：0 成功，1 有设备失败，2 用法或设置错误</translation>
    </message>
    <message>
        <source>显示帮助</source>
        <translation>显示帮助</translation>
    </message>
    <message>
        <source>无界面运行</source>
        <translation>无界面运行</translation>
    </message>
    <message>
        <source>eMMC镜像文件夹(必须)</source>
        <translation>eMMC镜像文件夹(必须)</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>芯片类型: VQ7310, VQ7330 或 VQ7350 (不选时用设置文件中的)</source>
        <translation>芯片类型: VQ7310, VQ7330 或 VQ7350 (不选时用设置文件中的)</translation>
    </message>
    <message>
        <source>芯片</source>
        <translation>芯片</translation>
    </message>
    <message>
        <source>N个设备可烧写时启动烧写 (1到10)</source>
        <translation>N个设备可烧写时启动烧写 (1到10)</translation>
    </message>
    <message>
        <source>超过该s数无新设备可烧写时启动烧写(有--boards时则退出)，不选时%1</source>
        <translation>超过该s数无新设备可烧写时启动烧写(有--boards时则退出)，不选时%1</translation>
    </message>
    <message>
        <source>烧写完自动重启(退出UBoot模式)</source>
        <translation>烧写完自动重启(退出UBoot模式)</translation>
    </message>
    <message>
        <source>擦除Devinfo: 写入devinfo分区的镜像 (不选时不改板上的devinfo)</source>
        <translation>擦除Devinfo: 写入devinfo分区的镜像 (不选时不改板上的devinfo)</translation>
    </message>
    <message>
        <source>输出JSON Lines</source>
        <translation>输出JSON Lines</translation>
    </message>
    <message>
        <source>用法: %1</source>
        <translation>用法: %1</translation>
    </message>
    <message>
        <source>用法说明: --help</source>
        <translation>用法说明: --help</translation>
    </message>
    <message>
        <source>无效的输入: %1</source>
        <translation>无效的输入: %1</translation>
    </message>
    <message>
        <source>--%1 不能输入两次</source>
        <translation>--%1 不能输入两次</translation>
    </message>
    <message>
        <source>缺少 --images &lt;文件夹&gt;</source>
        <translation>缺少 --images &lt;文件夹&gt;</translation>
    </message>
    <message>
        <source>无效的芯片类型: %1 (VQ7310, VQ7330, VQ7350)</source>
        <translation>无效的芯片类型: %1 (VQ7310, VQ7330, VQ7350)</translation>
    </message>
    <message>
        <source>--boards 须是1到10: %1</source>
        <translation>--boards 须是1到10: %1</translation>
    </message>
    <message>
        <source>--wait-ready 须是0以上、%1以下的s数 (0不可): %2</source>
        <translation>--wait-ready 须是0以上、%1以下的s数 (0不可): %2</translation>
    </message>
    <message>
        <source>接入</source>
        <translation>接入</translation>
    </message>
    <message>
        <source>可烧写</source>
        <translation>可烧写</translation>
    </message>
    <message>
        <source>未进UBoot</source>
        <translation>未进UBoot</translation>
    </message>
    <message>
        <source>已移除</source>
        <translation>已移除</translation>
    </message>
    <message>
        <source>烧写中</source>
        <translation>烧写中</translation>
    </message>
    <message>
        <source>等下一次运行</source>
        <translation>等下一次运行</translation>
    </message>
    <message>
        <source>成功 %1   失败 %2   总共 %3</source>
        <translation>成功 %1   失败 %2   总共 %3</translation>
    </message>
    <message>
        <source>已退出，未烧写设备</source>
        <translation>已退出，未烧写设备</translation>
    </message>
    <message>
        <source>镜像检查失败，未烧写设备</source>
        <translation>镜像检查失败，未烧写设备</translation>
    </message>
    <message>
        <source>超时无设备可烧写，未烧写设备</source>
        <translation>超时无设备可烧写，未烧写设备</translation>
    </message>
    <message>
        <source>超时可烧写的设备%1个(须%2个)，未烧写设备</source>
        <translation>超时可烧写的设备%1个(须%2个)，未烧写设备</translation>
    </message>
    <message>
        <source>检查镜像</source>
        <translation>检查镜像</translation>
    </message>
    <message>
        <source>等设备可烧写 %1/%2</source>
        <translation>等设备可烧写 %1/%2</translation>
    </message>
    <message>
        <source>等设备可烧写 %1</source>
        <translation>等设备可烧写 %1</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>完成</translation>
    </message>
</context>
</TS>
