// The engine's message vocabulary. Texts are kept exactly as users and log
// readers have always seen them (spelling included); each raise site pairs
// one of these with its own five-digit native code.
#pragma once

namespace kestrel::engine::msg {

// Memory management
inline constexpr const char* InvalidPointer = "Invalid pointer";
// Takes one integer, the limit in bytes; 65536 reads "Memory limit exceeded (Limit = 65536
// bytes)".
inline constexpr const char* MemoryLimitExceeded = "Memory limit exceeded (Limit = %d bytes)";
// Takes one string, which follows the colon.
inline constexpr const char* ReallocMemError = "ReallocMem error: %s";
// Takes one string, which follows the colon.
inline constexpr const char* GetMemError = "GetMem error: %s";
// No placeholders.
inline constexpr const char* MemoryOverrun = "Memory overrun detected";
// Takes one string, which follows the colon.
inline constexpr const char* FreeAndNillMemError = "FreeAndNillMem error: %s";
inline constexpr const char* CannotAllocateZero = "Cannot allocate 0 bytes";
// Takes one integer, the method type that was not recognised.
inline constexpr const char* UnknownGetMemMethod = "Unknown GetMem method type: %d";

// Streams and compression
inline constexpr const char* CannotSetStreamPosition = "Cannot set stream position to %d. Position = %d, Size = %d";
// Takes two integers: the actual size first, then the required minimum. Swapping them makes the
// text say the opposite.
inline constexpr const char* StreamSizeTooSmall = "Stream size = %d too small. Should be at least = %d";
// Takes four integers in order: algorithm, mode, input size, output size.
inline constexpr const char* CompressBufferFailed = "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
// Takes four integers: position, stream size, block size and bytes actually read. The last two
// show how short the read fell.
inline constexpr const char* CannotReadFromStream = "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
// Takes three integers: algorithm, input size, output size. Unlike the compress text, it has no
// mode slot.
inline constexpr const char* DecompressBufferFailed = "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
// Takes two integers: the size produced, then the size the header declared.
inline constexpr const char* DecompressSizeMismatch = "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
// Takes two integers: the computed checksum, then the CRC stored in the header.
inline constexpr const char* DecompressCrcMismatch = "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
// Takes one integer, the size that was asked for.
inline constexpr const char* CannotReadFromStreamSize = "Cannot read from stream. ReadSize = %d";
// Takes two integers: the size found, then the size expected.
inline constexpr const char* InvalidStreamSize = "Invalid stream size = %d. Should be = %d";
// No placeholders; this is the bare write failure, while CannotWriteToStream carries the numbers.
inline constexpr const char* ErrorWritingToStream = "Error writing to stream";
// Takes four integers: position, stream size, block size, bytes written. The temporary stream's
// spill to disk fills them with the bytes copied so far, the file's size, the chunk length and the
// count the file accepted.
inline constexpr const char* CannotWriteToStream = "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
// Takes three integers: requested new size, uncompressed size, extension size.
inline constexpr const char* InvalidExtensionSize = "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
// Takes one string for the file name. The temporary stream passes its directory followed by /ABS*,
// a pattern rather than a single name.
inline constexpr const char* CannotCreateFileName = "Cannot create file. FileName = %s";
// Takes a string name and then an integer mode.
inline constexpr const char* CannotOpenFileNameMode = "Cannot open file. FileName = %s, Mode = %d";
inline constexpr const char* StreamBlockSizeZero = "Stream block size = 0 is not allowed";
// Takes one string, shown between single quotes.
inline constexpr const char* UnknownDataType = "Unknown DataType: '%s'";
inline constexpr const char* CannotCopyDataIntoNewMemory = "Cannot copy data into new memory";
// Takes two strings: the blob field name first, then the table name. The range 1..9 is written
// into the text itself, so changing the accepted range means changing this text too.
inline constexpr const char* InvalidBlobCompressionMode = "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'";
inline constexpr const char* PpmOutSizeMustBeSet = "PPM DecpmpressBuf: OutSize must be set";
// These two texts carry no detail; the native code paired at the raise site tells the cases apart.
inline constexpr const char* PpmCompressionError = "PPM Compression error";
inline constexpr const char* PpmDecompressionError = "PPM Decompression error";

// Field values
inline constexpr const char* BufferSizeExceeded = "Buffer size exceeded";
inline constexpr const char* ValueIsNull = "Value is Null";
// Takes two strings, each shown in single quotes.
inline constexpr const char* CannotCompareIncompatible = "Cannot compare Incompatible DataTypes: '%s' and '%s'";
// Takes one integer, the return code that had no mapping.
inline constexpr const char* UnknownReturnCode = "Unknown return code: %d";
// No placeholders.
inline constexpr const char* UnicodeNotSupported = "Unicode is not supported by your version of  Windows. Please install the Microsoft Layer for Unicode (unicows.dll) in the application directory.";
// Takes two strings: the source type, then the target type.
inline constexpr const char* CannotCast = "Cannot cast from '%s' to '%s'";
// Takes one string naming the type.
inline constexpr const char* UnsupportedVariantType = "Unsupported Variant Type %s";
// Takes one string, the type name in quotes.
inline constexpr const char* CannotInvertValue = "Cannot invert value with non-numeric type '%s'";
// Takes one string, the operator in quotes.
inline constexpr const char* NonNumericArgument = "Non-numeric argument in numeric operator '%s'";
// Takes one string, which follows the colon.
inline constexpr const char* DivisionError = "Division error: %s";
// Takes an integer size first, then a string type name.
inline constexpr const char* InvalidDataSize = "Invalid data size %d for data type '%s'";

// Bit arrays and conversions
inline constexpr const char* InvalidBitNo = "Invalid bit no = %d, number of bits = %d";
inline constexpr const char* NilPointer = "Nil pointer occured";

// Database file, pages, system files, record and blob pages
inline constexpr const char* DatabaseFileNotOpened = "Error - database file is not opened.";
// Takes one string, the database file name, unquoted.
inline constexpr const char* DatabaseFileInUse = "Error - database file %s is in use.";
// Takes two strings: the signature read from the file first, the expected one second.
inline constexpr const char* InvalidFileFormat = "Invalid file format. Found signature: '%s', expected: '%s'";
inline constexpr const char* InvalidPageNo = "Invalid PageNo = %d";
// Takes two integers: the offset, then the page size.
inline constexpr const char* InvalidPageOffset = "Error - invalid page offset = %d, page size = %d";
// Takes one string, the table name, shown in double quotes.
inline constexpr const char* CannotRepairPageIndex = "Cannot repair page index for large table. Table name: \"%s\"";
// No placeholders. The text tells the user the file is unchanged, so it fits only where the repair
// has not yet written to the file.
inline constexpr const char* RepairAborted = "The repair was stopped. The database file is unchanged.";
// Takes one string, appended after the fixed sentence.
inline constexpr const char* RepairFailed =
    "Cannot convert database to the new format. Please report this problem to the technical support. %s";
inline constexpr const char* CannotUnlockSessionsFile = "Cannot unlock sessions file";
// No placeholders. One text covers both the connection limit and single-user mode, so only the
// native code separates the two.
inline constexpr const char* CannotConnectSession = "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode";
inline constexpr const char* CannotDisconnectSession = "Cannot disconnect session";
inline constexpr const char* NoFieldsSpecified = "Error creating table - no fields were specified";
inline constexpr const char* PointerIsNil = "Pointer is nil";
inline constexpr const char* InvalidRecordsOnPage = "Invalid number of records on page";
inline constexpr const char* CannotAddRecordPageFull = "Cannot add record to page. Page is full";
// Takes two integers: the page number, then the page's record count.
inline constexpr const char* RecordNotFoundOnPage = "Record not found. PageNo=%d, PageRecordCount=%d";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* BlobCacheNotReleased = "Blob cache not released";
// Takes two integers: the type found first, then the one expected.
inline constexpr const char* InvalidPageTypeFound = "Invalid PageType found: %d but expecting: %d";
// Takes one string naming the operation attempted.
inline constexpr const char* OperationOnClosedInternalFile = "Cannot perform this operation (%s) on closed internal file";
// Takes one integer, the start page.
inline constexpr const char* InternalFileExists = "Cannot create internal file. File already exists. StartPageNo=%d";
// Takes three integers: file size, position, count.
inline constexpr const char* CannotWriteAfterEof = "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d";
// Takes two integers: file size, then position.
inline constexpr const char* SeekBeyondFileSize = "Seek position bigger than file size. FileSize=%d. Position=%d";
inline constexpr const char* CannotReadBlob = "Cannot read BLOB field value";
inline constexpr const char* InvalidTableHeader = "Invalid table header data";
inline constexpr const char* CannotFindBlobField = "Cannot find blob field";
inline constexpr const char* InvalidBlobFieldId = "Invalid blob field ID";
inline constexpr const char* RecordTooLarge = "Cannot create table. Record is too large to fit in current database page. Please increase page size of database file or decrease record size";
inline constexpr const char* TableFileCompressionError = "Table file compression error";
// Takes one string, placed in parentheses.
inline constexpr const char* TableFileDecompressionError = "Table file decompression error. Possible table corruption (%s)";
inline constexpr const char* ModifiedByExternalApp = "Cannot write changes. Database file was modified by an external application";
inline constexpr const char* CannotSetTableLockRepair = "Cannot set table lock. Try to repair the database or increase number of allowed connections";
inline constexpr const char* TableLocksStillExist = "Some table locks still exist";
inline constexpr const char* TableLockNotFound = "Cannot remove table lock. Lock not found";
inline constexpr const char* CannotSetTableLock = "Cannot set table lock";
inline constexpr const char* CannotUnlockTable = "Cannot unlock table";
inline constexpr const char* CannotLockRecord = "Cannot lock record";
inline constexpr const char* CannotUnlockRecord = "Cannot unlock record";
// Takes one string, the table name in quotes.
inline constexpr const char* TableOpenByAnotherUser = "Cannot access table '%s' in exclusive mode. Table is open by another user";
// Takes one string, the table name in quotes.
inline constexpr const char* CannotOpenTableLocked = "Cannot open table '%s'. Table is locked";
inline constexpr const char* DatabaseTablesLocked = "Database tables are locked";
inline constexpr const char* CannotUnlockDatabaseTables = "Cannot unlock database tables";
inline constexpr const char* DatabaseIsLocked = "Database is locked";
inline constexpr const char* TableIsLocked = "Table is locked";
inline constexpr const char* LocksOfModifiedTablesFailed = "Cannot commit changes. Locks of modified tables failed";
inline constexpr const char* MultiAndSingleUser = "Cannot open database in multi-user and signle-user mode at the same time";
inline constexpr const char* InvalidDatabaseFormat = "Invalid database format";
// Takes one string, the table name. It differs from TableOpenByAnotherUser only in naming other
// cursors as the holder.
inline constexpr const char* TableOpenByOtherCursors = "Cannot access table '%s' in exclusive mode. Table is open by other cursors";
inline constexpr const char* InvalidBlobFieldSize = "Invalid blob field size";
// Takes five integers in order: blob count, blob offset, blob size, page data size, and the size
// recorded in the blob page index.
inline constexpr const char* CannotAddBlobPageFull = "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d";
// Takes one integer, the page ordinal, so 5 reads "Error getting 5-th table file page".
inline constexpr const char* ErrorGettingTableFilePage = "Error getting %d-th table file page. Probably database is corrupted and needs repair.";
// No placeholders; InvalidPageNo above is the variant that carries the number.
inline constexpr const char* InvalidPageNumber = "Invalid page number";
inline constexpr const char* NotImplementedYet = "Not implemented yet";
// Takes a file name string, an integer error code and a message string. CannotDeleteFile,
// CannotOpenFile and CannotCloseFile share this shape.
inline constexpr const char* CannotCreateFile = "Cannot create file: '%s' Error code: %d. ErrorMessage: %s";
inline constexpr const char* CannotDeleteFile = "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s";
inline constexpr const char* CannotOpenFile = "Cannot open file:'%s' Error code: %d. ErrorMessage: %s";
inline constexpr const char* CannotCloseFile = "Cannot close file:'%s' Error code: %d. ErrorMessage: %s";
// Takes one integer, shown in quotes.
inline constexpr const char* UnknownAccessMode = "Unknown Access mode: '%d'";
// Takes one integer, shown in quotes.
inline constexpr const char* UnknownShareMode = "Unknown Share mode: '%d'";
// Takes four values: file name string, size integer, error code integer, message string.
inline constexpr const char* CannotTruncateFile = "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s";
// Takes a string name, an integer code and a string message.
inline constexpr const char* CannotGetFileSize = "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
// Takes a string name, an integer code and a string message.
inline constexpr const char* CannotGetFilePosition = "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s";
// Takes the integer target position first, then the string file name, then the integer current
// position and file size.
inline constexpr const char* CannotSetFilePosition = "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d";
// Takes seven values: the file name, four integers (position, count, file position, file size),
// then the integer error code and the string message.
inline constexpr const char* CannotReadFromFile = "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
// Takes the same seven values, in the same order, as CannotReadFromFile.
inline constexpr const char* CannotWriteToFile = "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* CannotCreateBlankFileName = "Cannot create file with blank FileName";
// Takes one string naming the operation.
inline constexpr const char* OperationOnClosedFile = "Cannot perform this operation (%s) on a closed file";
// Takes one string naming the operation.
inline constexpr const char* OperationOnOpenedFile = "Cannot perform this operation (%s) on a opened file";
// Takes the old name, the new name, an integer code and a message string.
inline constexpr const char* CannotRenameFile = "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s";
// Takes the file name, position, count, error code and message string.
inline constexpr const char* CannotLockFile = "Cannot lock file: '%s' Position = %d, Count = %d, ErrorCode:%d. ErrorMessage: %s";
// Takes the file name, an integer code and a message string.
inline constexpr const char* CannotFlushFile = "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
// Takes one integer, shown in parentheses.
inline constexpr const char* UnknownPageType = "Unknown Page Type: (%d)";
// Takes two integers: file size, then read size.
inline constexpr const char* CannotReadInternalFile = "Cannot read internal file. FileSize=%d. ReadSize=%d";
// Takes three integers: bytes wanted, bytes found, file size.
inline constexpr const char* CannotReadBytesFromInternalFile = "Cannot read %d bytes from internal file, only %d bytes found. FileSize=%d";
// Takes two integers: the recorded directory page number, then the page number actually obtained.
inline constexpr const char* ErrorCreatingSystemDirectory = "Error creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.";
inline constexpr const char* TableListAlreadyOpened = "Table list file already opened.";
// Takes one string, the table name in quotes.
inline constexpr const char* TableAlreadyExists = "Cannot create table. Table '%s' already exists";
// Takes one string, the table name in quotes.
inline constexpr const char* TableDoesNotExist = "Table '%s' does not exist.";
inline constexpr const char* CannotGetNextObjectId = "Cannot get NextObjectID. File area is Locked.";
// Takes one integer, the page number.
inline constexpr const char* PageAlreadyUsed = "Page: %d already used";
// Takes one integer, the page number.
inline constexpr const char* PageAlreadyFree = "Page: %d already free";
// Takes two integers: the page number, then the total page count.
inline constexpr const char* PageCannotBeAddressed = "Page: %d cannot be addressed. TotalPageCount=%d";
// Takes one integer, the page number.
inline constexpr const char* CannotDeleteMapPage = "Cannot delete PFS or EAM page. PageNo=%d";
inline constexpr const char* IncorrectPassword = "Cannot open database - incorrect password";
// No placeholders. The text is the same as NotEnoughDiskSpace further down, so logs tell the two
// apart only by the native code.
inline constexpr const char* NotEnoughFreeSpace =
    "There is not enough free space on drive to perform required operation with the database file.";
// Takes one integer, the page number.
inline constexpr const char* DecryptCrcFailed = "Decrypt page error. Check CRC failed. PageNo: %d";
// Takes two strings: the type found, then the one expected.
inline constexpr const char* WrongPageType = "Wrong page type. Found '%s', but expecting: '%s'";
inline constexpr const char* PageAllocationNotReleased = "Page allocation not released";

// B-trees and indexes
inline constexpr const char* InternalIndexError = "Internal index error";
inline constexpr const char* IndexPageEmpty = "Index error: page is empty";
inline constexpr const char* IndexEntryNotFound = "Index error: cannot delete entry. Entry not found";
// Takes two integers: the page number, then the entry number. IndexCircularLinks and
// IndexInvalidLeafLink take the same pair.
inline constexpr const char* IndexIntegrityError = "Index integrity error. PageNo=%d EntryNo=%d";
inline constexpr const char* IndexCircularLinks = "Index integrity error. Circular links. PageNo=%d EntryNo=%d";
inline constexpr const char* IndexInvalidLeafLink = "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d";
inline constexpr const char* InvalidIndexKeyPath = "Invalid index key path";
inline constexpr const char* InvalidGetRecordMode = "Invalid 'get record' mode for index: grmCurrent";
inline constexpr const char* IndexInvalidPosition = "Index error: invalid position";
inline constexpr const char* IndexInvalidPageNumber = "Index error: invalid page number";
inline constexpr const char* EmptyIndexRecord = "Cannot retrieve record from empty index";
inline constexpr const char* RecNoGreaterThanCount = "Cannot set RecNo greater than RecordCount";
inline constexpr const char* IndexInvalidParams = "Index error: invalid params";
inline constexpr const char* CannotAddDataItemPageFull = "Cannot add data item to page. Page is full";
inline constexpr const char* CannotRetrieveRecordForIndex = "Cannot retrieve record for index";
// Takes one string, the field name. The text itself gives the CAST workaround.
inline constexpr const char* CannotIndexBlobField = "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use CAST(blob_field, string) function to convert BLOB field to a string expression before indexing.";
// Takes two integers: the record page index count, then the most-updated count.
inline constexpr const char* InvalidRecordPageIndex = "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d";

// Table data, metadata, page manager, constraints, cursors
inline constexpr const char* InvalidFieldNumber = "Invalid field number - FieldNo = %d, FieldCount = %d";
// Takes three integers: field number, memory offset, memory data size.
inline constexpr const char* ErrorGettingFieldData = "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
// Takes one string, the table name.
inline constexpr const char* CannotRenameTableOpen = "Cannot rename table '%s'. Table is open by another dataset";
// Takes two integers: the length of the first list, then the second.
inline constexpr const char* DifferentListLengths = "Error - different list lengths. L1 = %d, L2 = %d";
inline constexpr const char* NoFieldsForProjection = "No fields were specified while setting projection";
// Takes one string, unquoted.
inline constexpr const char* CannotFindField = "Cannot find field %s";
// Takes one integer, the index ID.
inline constexpr const char* CannotFindIndexById = "Cannot find index by ID = %d";
// Takes two integers: the condition number, then the count.
inline constexpr const char* InvalidConditionNumber = "Invalid condition number = %d, count = %d";
// Takes one string, the field name.
inline constexpr const char* BlobBlockSizeZero = "BLOB block size should be > 0 for field %s";
inline constexpr const char* DuplicateFieldName = "Duplicate field name %s";
// Takes one string, the table name.
inline constexpr const char* CannotDeleteTableOpen = "Cannot delete table '%s'. Table is open by another dataset";
inline constexpr const char* IndexNotFound = "Index not found";
inline constexpr const char* InvalidPageBufferNil = "Invalid page buffer. Buffer is Nil";
inline constexpr const char* InvalidPageModification = "Invalid page modification";
inline constexpr const char* InvalidPage = "Invalid page";
inline constexpr const char* CannotWriteUsedPage = "Cannot write used page";
inline constexpr const char* InvalidIndexPage = "Invalid index page";
inline constexpr const char* CannotRemoveUsedPage = "Cannot remove used page";
inline constexpr const char* PageUsedByOtherSession = "Page is used by other session";
inline constexpr const char* CannotFreeNonCommittedPages = "Cannot free non-committed pages";
inline constexpr const char* SessionPagesNotReleased = "Some session pages not released";
// Takes two integers, the expected type first and the found type second. This is the reverse of
// InvalidPageTypeFound above, which puts the found type first.
inline constexpr const char* InvalidPageTypeCorruption = "Invalid page type. Possible data corruption. Expecting type %d, but found %d";
// Takes one string, the field name.
inline constexpr const char* AutoincMaxExceeded = "Autoinc max value exceeded for field '%s'";
inline constexpr const char* SortedPageListEmpty = "TSortedPageList.Delete - no elements in array!";
// Takes two integers: the key sought, then the item count.
inline constexpr const char* SortedPageListNotFound = "TSortedPageList.Delete - element not found, key = %d, itemCount = %d";
inline constexpr const char* PageNotFound = "Page not found";
inline constexpr const char* InvalidSessionId = "Invalid Session ID";
inline constexpr const char* NoActiveIndexForKeySearch = "No active index is set for Key search. Set Table.IndexName to the index on search fields.";
// Takes two integers: the page number, then the type.
inline constexpr const char* ErrorReadingPage = "Error reading database file page. Page No: %d, type %d";
inline constexpr const char* UnsupportedDataType = "Unsupported data type '%s'";
// Takes one string, the sequence name. The text points the user to GetNextVal.
inline constexpr const char* NoSequenceLastValue = "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
// Takes one integer, printed after the # sign.
inline constexpr const char* FieldNumberNotFound = "Field #%d not found";
// Takes two strings: the constraint name, then the field name.
inline constexpr const char* ConstraintNotNull = "Constraint '%s' violated. Value in field '%s' cannot be null";
// Takes three strings: the constraint name, the field name and the bound value.
inline constexpr const char* ConstraintLower = "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'";
// Takes three strings: the constraint name, the field name and the bound value.
inline constexpr const char* ConstraintGreater = "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'";
inline constexpr const char* UnknownConstraintType = "Unknown Constraint Type: '%d'";
// Takes one string, the constraint name.
inline constexpr const char* PrimaryKeyViolated = "Primary Key constraint '%s' violated. Duplicate found.";
// Takes one string, the constraint name.
inline constexpr const char* UniqueViolated = "Constraint unique '%s' violated. Duplicate found.";
inline constexpr const char* IndexNameNotFound = "Index '%s' not found";
inline constexpr const char* FieldNameNotFound = "Field '%s' not found";
// Takes two strings: the method name, then the class name.
inline constexpr const char* MethodNotOverrided = "The method '%s' is not overrided in class '%s'";
// Takes two strings: the field being renamed, then the existing name it clashes with.
inline constexpr const char* CannotRenameFieldExists = "Cannot rename field '%s'. Field '%s' already exists";

// Local engine: cursor and session
inline constexpr const char* TableNotFoundName = "Table not found, table name = %s";
inline constexpr const char* CannotWriteReadOnlyStream = "Cannot write to read only stream";
// Takes an integer field number first, then a string field name.
inline constexpr const char* BlobFieldAlreadyOpened = "BLOB field already opened. FieldNo = %d, FieldName = %s";
// Takes one string, the index name in quotes.
inline constexpr const char* CannotDeleteIndexNotFound = "Cannot delete index '%s'. Index not found";
// Takes one string, the index name in quotes.
inline constexpr const char* CannotCreateIndexExists = "Cannot create index '%s'. Index already exists";
inline constexpr const char* DatabaseAlreadyOpen = "Cannot create database. Database is already open";
// Has the same meaning as TableNotFoundName, but shows the name in quotes. Each takes one string.
inline constexpr const char* TableNotFoundQuoted = "Table '%s' not found";
inline constexpr const char* NotInTransaction = "Database is not within a transaction. Cannot perform operation";
inline constexpr const char* DatabasePasswordInvalid = "Database password is invalid.";
// Takes one string, unquoted.
inline constexpr const char* TableExists = "Table %s already exists";
// Takes one string, the table name.
inline constexpr const char* CannotRenameTableIntoItself = "Cannot rename table '%s' into itself";

// Components
inline constexpr const char* DatasetNotInEditOrInsert = "Dataset not in edit or insert mode";
inline constexpr const char* CannotRetrieveRecord = "Cannot retrieve record";
inline constexpr const char* DatasetNotOpened = "Dataset is not opened";
inline constexpr const char* DatasetNotInInsertOrEdit = "Dataset is not in insert or edit mode";
inline constexpr const char* DatasetReadOnly = "Dataset is in read only mode";
inline constexpr const char* CannotLocateClosed = "Cannot perform LOCATE on a closed dataset";
// Takes one string, unquoted.
inline constexpr const char* CannotFindIndex = "Cannot find index %s";
inline constexpr const char* ErrorCreatingTableHandle = "Error creating table handle";
// Takes one string, shown in quotes.
inline constexpr const char* InvalidSessionName = "Invalid session name '%s'";
inline constexpr const char* EngineNotInitialized = "Database Engine is not initialized";
inline constexpr const char* FieldNotInCurrentIndex = "Field %s is not in the current index";
inline constexpr const char* InvalidIndexName = "Invalid index name '%s'";
inline constexpr const char* CannotFindIndexField = "Cannot find index field '%s'";
// Takes one string, the operation name in quotes.
inline constexpr const char* CannotPerformInTransaction = "Cannot perform '%s' operation on a database in a transaction";
inline constexpr const char* MaxConnectionsPositive = "MaxConnections value must be positive ( >= 0)";
// The text is the same as NotEnoughFreeSpace.
inline constexpr const char* NotEnoughDiskSpace = "There is not enough free space on drive to perform required operation with the database file.";
// Takes one quoted string, then two unquoted strings and an integer, printed as "X Y(N)" after
// "field:".
inline constexpr const char* CannotCreateTableWithField = "Cannot create table '%s' with field: %s %s(%d)";
// Takes two strings: the operation, then the failure text.
inline constexpr const char* OperationFailed = "Operation %s failed: %s";
// Takes an integer field number first, then a string table name.
inline constexpr const char* MissingFieldName = "Missing field name. FieldNo=%d, table '%s'";

}  // namespace kestrel::engine::msg
